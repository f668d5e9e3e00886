/*
 * Reads the leading number of a typed text. Blanks, tabs and line breaks are first removed from
 * the whole text. Then either an "&H" hexadecimal run or a signed decimal with an optional
 * fraction and exponent is gathered into a string for strtod. Anything after the number is
 * ignored, and a text that starts with no digit gives 0.
 */
#include "numtext.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace plat {

double NumericValue(std::string_view text) {
  // Blanks, tabs and line feeds anywhere are skipped.
  std::string s;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') s += c;
  size_t i = 0;
  if (s.size() >= 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h')) {
    uint64_t v = 0;
    size_t n = 0;
    for (i = 2; i < s.size() && n < 16; ++i, ++n) {
      char c = s[i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else break;
      v = v * 16 + static_cast<uint64_t>(d);
    }
    if (n == 0) return 0;
    // Up to eight digits are a 32-bit value (colour references included).
    if (v <= 0xFFFFFFFFull) return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v)));
    return static_cast<double>(v);
  }
  std::string num;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) num += s[i++];
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') num += s[i++], ++digits;
  if (i < s.size() && s[i] == '.') {
    num += s[i++];
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') num += s[i++], ++digits;
  }
  if (digits == 0) return 0;
  // "D" also marks an exponent, so "1.5D3" gives 1500; an exponent with no digits, as in "2e", is
  // dropped and gives 2.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
    size_t j = i + 1;
    std::string ex = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ex += s[j++];
    size_t ed = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ex += s[j++], ++ed;
    if (ed > 0) num += ex;
  }
  double v = std::strtod(num.c_str(), nullptr);
  if (!std::isfinite(v)) return 0;
  return v;
}

}  // namespace plat
