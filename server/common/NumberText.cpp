#include "NumberText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "numtext.h"

double TextValue(std::string_view text) { return plat::NumericValue(text); }

std::string NumberText(double value) {
  if (!std::isfinite(value)) return "0";
  if (value == 0) return "0";  // no "-0"
  // Fifteen significant digits at most; no trailing zeros.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string s = buf;
  size_t e = s.find('E');
  std::string mant = e == std::string::npos ? s : s.substr(0, e);
  std::string exp = e == std::string::npos ? "" : s.substr(e);
  if (mant.find('.') != std::string::npos) {
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
    if (!mant.empty() && mant.back() == '.') mant.pop_back();
  }
  if (!exp.empty()) {
    // "E+020" style exponents written with at least two digits: E+20, E-07.
    char sign = exp.size() > 1 ? exp[1] : '+';
    int n = std::atoi(exp.c_str() + 2);
    char eb[16];
    std::snprintf(eb, sizeof eb, "E%c%02d", sign, n);
    exp = eb;
  }
  return mant + exp;
}
