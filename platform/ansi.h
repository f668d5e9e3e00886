// Single-byte (Windows-1252) text to and from Qt strings, for display only.
#pragma once
#include <QString>
#include <string>
#include <string_view>

namespace plat {
QString FromAnsi(std::string_view s);
std::string ToAnsi(const QString& s);  // characters outside the code page become "?"
}  // namespace plat
