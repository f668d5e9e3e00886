/*
 * Checks the little-endian byte helpers: 16-, 32- and 64-bit integers, floats and doubles are
 * written low byte first and read back unchanged, and a write touches only its own bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lebytes.h"

using namespace plat;

namespace {

// Two uppercase hex digits per byte, in memory order, so the expected strings read byte by byte.
std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

TEST(LeBytes, LowByteFirst) {
  unsigned char b[8];
  struct Case {
    int width;
    uint64_t value;
    std::string bytes;
  } cases[] = {
      {16, 0x0102, "0201"},
      {16, 0xFFFE, "FEFF"},
      {32, 0x01020304, "04030201"},
      {32, 0xFFFFFFFF, "FFFFFFFF"},
      {64, 0x0102030405060708ull, "0807060504030201"},
  };
  for (const Case& c : cases) {
    // Filling with 0xAA shows up any byte that a write should not have touched.
    std::memset(b, 0xAA, sizeof b);
    if (c.width == 16) {
      PutLE16(b, static_cast<uint16_t>(c.value));
      EXPECT_EQ(GetLE16(b), c.value);
    } else if (c.width == 32) {
      PutLE32(b, static_cast<uint32_t>(c.value));
      EXPECT_EQ(GetLE32(b), c.value);
    } else {
      PutLE64(b, c.value);
      EXPECT_EQ(GetLE64(b), c.value);
    }
    EXPECT_EQ(Hex(b, c.bytes.size() / 2), c.bytes) << c.value;
    // Nothing past the field is touched.
    if (c.width < 64) {
      // b[width / 8] is the first byte past the field, for example b[2] for 16 bits.
      EXPECT_EQ(b[c.width / 8], 0xAA) << c.value;
    }
  }
}

TEST(LeBytes, FloatsKeepTheirBits) {
  unsigned char b[8];
  PutLEFloat(b, 1.0f);
  EXPECT_EQ(Hex(b, 4), "0000803F");
  EXPECT_EQ(GetLEFloat(b), 1.0f);
  PutLEDouble(b, -2.5);
  EXPECT_EQ(Hex(b, 8), "00000000000004C0");
  EXPECT_EQ(GetLEDouble(b), -2.5);
}

}  // namespace
