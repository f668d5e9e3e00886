/*
 * Writes WAVE files byte by byte into a scratch directory and checks the length in milliseconds
 * and the code WavLengthMs returns for each, as well as its codes for a missing file, a missing
 * folder, a directory and a name in other case. U16 and U32 write little-endian integers, Fmt
 * builds a 16-byte fmt chunk, and Riff wraps the chunks in a RIFF header.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "testsupport.h"
#include "wavinfo.h"

namespace {

// Low byte first: U32(16) gives the bytes 16, 0, 0, 0.
std::string U32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string U16(uint16_t v) { return {char(v), char(v >> 8)}; }

std::string Fmt(uint16_t tag, uint16_t ch, uint32_t rate, uint32_t avg, uint16_t align, uint16_t bits) {
  return "fmt " + U32(16) + U16(tag) + U16(ch) + U32(rate) + U32(avg) + U16(align) + U16(bits);
}

// The RIFF size also counts the four bytes of "WAVE".
std::string Riff(const std::string& chunks) { return "RIFF" + U32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks; }

}  // namespace

TEST(WavLength, Table) {
  ts::ScratchDir dir("wavlen");
  struct Case {
    std::string name, bytes;
    int rc;
    int64_t ms;
  } cases[] = {
      {"stereo.wav", Riff(Fmt(1, 2, 44100, 176400, 4, 16) + "data" + U32(176400) + std::string(176400, 0)), 0, 1000},
      {"list first.wav",
       Riff("LIST" + U32(5) + "abcde" + std::string(1, 0) + Fmt(1, 1, 8000, 16000, 2, 16) + "data" + U32(8000) +
            std::string(8000, 0)),
       0, 500},
      {"data before fmt.wav", Riff("data" + U32(4000) + std::string(4000, 0) + Fmt(1, 1, 8000, 8000, 1, 8)), 0, 500},
      {"cut short.wav", Riff(Fmt(1, 1, 8000, 8000, 1, 8) + "data" + U32(80000) + std::string(2000, 0)), 0, 250},
      {"adpcm.wav",
       Riff("fmt " + U32(20) + U16(2) + U16(1) + U32(22050) + U32(11155) + U16(512) + U16(4) + U16(2) + U16(0) +
            "fact" + U32(4) + U32(44100) + "data" + U32(100) + std::string(100, 0)),
       0, 2000},
      {"no data.wav", Riff(Fmt(1, 1, 8000, 16000, 2, 16)), plat::kMediaBadFormat, 0},
      {"text.wav", "hello there, not a wave", plat::kMediaBadFormat, 0},
      {"empty.wav", "", plat::kMediaBadFormat, 0},
  };
  for (const auto& c : cases) {
    ts::WriteFile(dir / c.name, c.bytes);
    // The failure rows expect 0, so the call must overwrite -5 even when it fails.
    int64_t ms = -5;
    // stereo: 176400 bytes at 176400 per second is 1000 ms; cut short: only 2000 of the claimed
    // 80000 bytes exist, and 2000 at 8000 per second is 250 ms; adpcm: the fact chunk's 44100
    // samples at 22050 give 2000 ms.
    EXPECT_EQ(plat::WavLengthMs(dir / c.name, ms), c.rc) << c.name;
    EXPECT_EQ(ms, c.ms) << c.name;
  }
  int64_t ms = 0;
  EXPECT_EQ(plat::WavLengthMs(dir / "missing.wav", ms), plat::kMediaFileNotFound);
  EXPECT_EQ(plat::WavLengthMs(dir / "nofolder/missing.wav", ms), plat::kMediaFileNotFound);
  EXPECT_EQ(plat::WavLengthMs(dir.str(), ms), plat::kMediaBadFormat);
  // The file was written as stereo.wav, so the lookup ignores case.
  EXPECT_EQ(plat::WavLengthMs(dir / "STEREO.WAV", ms), 0);
  EXPECT_EQ(ms, 1000);
  EXPECT_FALSE(plat::MediaErrorText(plat::kMediaBadFormat).empty());
}
