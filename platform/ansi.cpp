/*
 * Maps single bytes to and from QString characters. Each byte becomes the character of the same
 * value, except bytes 0x80 to 0x9F that have a non-zero kHigh entry, which take that entry
 * instead. ToAnsi reverses this by searching kHigh, and writes '?' for any character found neither
 * way.
 */
#include "ansi.h"

namespace plat {

namespace {
// Unicode of bytes 0x80..0x9F; 0 where the code page has no character.
const char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
}  // namespace

QString FromAnsi(std::string_view s) {
  QString r;
  r.reserve(static_cast<qsizetype>(s.size()));
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80 && c < 0xA0 && kHigh[c - 0x80])
      r.append(QChar(kHigh[c - 0x80]));
    else
      r.append(QChar(c));
  }
  return r;
}

std::string ToAnsi(const QString& s) {
  std::string r;
  r.reserve(static_cast<size_t>(s.size()));
  for (QChar q : s) {
    char16_t u = q.unicode();
    // These characters map straight back to their own byte value, which is also how FromAnsi
    // treated them.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF) || (u >= 0x80 && u < 0xA0 && !kHigh[u - 0x80])) {
      r.push_back(static_cast<char>(u));
      continue;
    }
    // Characters above 0xFF, or those whose value has its own kHigh slot filled, are looked up in
    // the table and otherwise become '?'.
    char out = '?';
    for (int i = 0; i < 32; ++i)
      if (kHigh[i] == u) out = static_cast<char>(0x80 + i);
    r.push_back(out);
  }
  return r;
}

}  // namespace plat
