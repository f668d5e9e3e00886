// Numeric value of a text as the programs read typed numbers: the leading
// number (decimal with sign, decimal part and exponent, or hexadecimal after
// "&H"), blanks inside it ignored, 0 when the text does not start with one.
#pragma once
#include <string_view>

namespace plat {
double NumericValue(std::string_view text);
}  // namespace plat
