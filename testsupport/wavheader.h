// Checks of the 44-byte header of a PCM WAV file, field by field.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testsupport.h"

namespace ts {

struct WavFormat {
  uint32_t channels, rate, avgBytesPerSec, blockAlign, bits;
};

// The header at the start of `b`: format `f`, `dataBytes` of samples.
inline void ExpectWavHeader(const std::string& b, const WavFormat& f, uint32_t dataBytes) {
  ASSERT_GE(b.size(), 44u);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(LE32(b, 4), 36 + dataBytes);
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(LE32(b, 16), 16u);
  EXPECT_EQ(LE16(b, 20), 1u);
  EXPECT_EQ(LE16(b, 22), f.channels);
  EXPECT_EQ(LE32(b, 24), f.rate);
  EXPECT_EQ(LE32(b, 28), f.avgBytesPerSec);
  EXPECT_EQ(LE16(b, 32), f.blockAlign);
  EXPECT_EQ(LE16(b, 34), f.bits);
  EXPECT_EQ(b.substr(36, 4), "data");
  EXPECT_EQ(LE32(b, 40), dataBytes);
}

}  // namespace ts
