/*
 * Checks plat::NumericValue against a table: the leading number is read up to the first character
 * that cannot extend it, blanks inside it are skipped, D marks an exponent like E, &H reads
 * hexadecimal, and 0 comes back when no digit leads.
 */
#include <gtest/gtest.h>

#include "numtext.h"

TEST(NumericValue, Table) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"255", 255},         {"  12 345 ", 12345}, {"-7", -7},       {"+3", 3},
      {"1.6", 1.6},         {"1.5e3", 1500},      {"2D2", 200},     {"12abc", 12},
      {"abc", 0},           {"", 0},              {"&HFF", 255},    {"&hff", 255},
      {"&H 1 00", 256},     {"&HFF00", 65280},    {"&HFFFF", 65535}, {"&H8000000F", -2147483633.0},
      {"&HFFFFFF", 16777215}, {"&H", 0},          {"&HG", 0},       {".5", 0.5},
      {"-", 0},             {"1e", 1},            {"9001x", 9001},  {"3-4", 3},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(plat::NumericValue(c.text), c.value) << c.text;
}
