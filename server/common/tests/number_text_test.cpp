// Typed numbers: value of a text and its shortest decimal writing.
#include <gtest/gtest.h>

#include <vector>

#include "NumberText.h"

namespace {

// Each case reads a text with ValueText and compares the decimal text it gives back. Blanks
// anywhere are skipped, reading stops at the first character that does not fit, and a text with no
// number reads as 0. A "&H" prefix reads hexadecimal: "&H8000000F" wraps into a negative 32-bit
// value, -2147483648 + 15 = -2147483633.
TEST(NumberText, ValueOfATextWrittenBack) {
  struct Case { const char* text; const char* written; };
  const std::vector<Case> cases = {
      {"9001", "9001"},   {"9001 ", "9001"},     {" 9 0 0 1", "9001"}, {"", "0"},
      {"abc", "0"},       {"12abc", "12"},       {"-1", "-1"},         {"+7", "7"},
      {"1.50", "1.5"},    {"0.25x", "0.25"},     {"1e3", "1000"},      {"2.5E-3", "0.0025"},
      {"&HFF", "255"},    {"&hff0000", "16711680"}, {"&H", "0"},       {"-0", "0"},
      {"32000.0", "32000"}, {"1e20", "1E+20"},   {"1.5e-7", "1.5E-07"}, {"123456789012", "123456789012"},
      {"0.1", "0.1"},     {"&H8000000F", "-2147483633"}, {"4 0 0 0 0", "40000"}, {".5", "0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueText(c.text), c.written) << "'" << c.text << "'";
}

// 1e15 is written "1E+15" while 123456789012345 stays whole, so only magnitudes of 1e15 and above
// switch to exponent form. 1/3 keeps fifteen significant digits.
TEST(NumberText, ShortestDecimalOfNumbers) {
  struct Case { double v; const char* written; };
  const std::vector<Case> cases = {
      {0, "0"}, {-0.0, "0"}, {1.5, "1.5"}, {-2, "-2"}, {100, "100"}, {1.0 / 3, "0.333333333333333"},
      {16711680, "16711680"}, {-2147483648.0, "-2147483648"}, {1e15, "1E+15"}, {123456789012345, "123456789012345"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberText(c.v), c.written) << c.v;
}

}  // namespace
