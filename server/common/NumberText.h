// Numbers typed into the dialogs: the numeric value of a text (its leading
// decimal number with sign, decimal part and exponent, or hexadecimal after
// "&H"; blanks inside ignored; 0 when the text does not start with one) and
// a number's shortest decimal writing (9001, 0, 1.5, -2, 1E+20).
#pragma once
#include <string>
#include <string_view>

double TextValue(std::string_view text);
std::string NumberText(double value);
// The numeric value of a text written back as text ("9001 " gives "9001").
inline std::string ValueText(std::string_view text) { return NumberText(TextValue(text)); }
