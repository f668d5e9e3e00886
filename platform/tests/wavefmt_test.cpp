/*
 * Checks SuggestPcmFormat against a table of source formats and destination sizes. Each case
 * builds a 16-bit source whose block align and byte rate follow from its channels and rate, and a
 * destination that has only the tag, channels and rate set. A 0 result must leave the destination
 * as complete 16-bit PCM with the expected derived fields; any other result must leave those
 * fields as they were.
 */
#include <gtest/gtest.h>

#include "wavefmt.h"

using namespace plat;

TEST(SuggestPcmFormat, Table) {
  // Every row passes the same three flags, so each row varies only the formats and the destination
  // size.
  const uint32_t fix = kSuggestFormatTag | kSuggestChannels | kSuggestSamplesPerSec;
  struct Case {
    uint16_t tag, ch;
    uint32_t rate;
    uint32_t dstSize;
    int32_t rc;
    uint32_t avg;
    uint16_t align;
  } cases[] = {
      {1, 2, 22050, 20, 0, 88200, 4},   {1, 1, 44100, 20, 0, 88200, 2},
      {1, 2, 48000, 20, 0, 192000, 4},  {1, 1, 8000, 16, 0, 16000, 2},
      {2, 2, 22050, 20, 512, 0, 0},     {0x55, 1, 44100, 20, 512, 0, 0},
      {1, 0, 44100, 20, 11, 0, 0},      {1, 1, 0, 20, 11, 0, 0},
      {1, 2, 22050, 12, 11, 0, 0},      {1, 65535, 44100, 20, 512, 0, 0},
  };
  for (const auto& c : cases) {
    WaveFormatEx src;
    src.wFormatTag = c.tag;
    src.nChannels = c.ch;
    src.nSamplesPerSec = c.rate;
    src.wBitsPerSample = 16;
    // For 2 channels at 22050 this gives a block align of 4 and 88200 bytes per second, the values
    // the first row expects back.
    src.nBlockAlign = static_cast<uint16_t>(2 * c.ch);
    src.nAvgBytesPerSec = 2 * c.ch * c.rate;
    WaveFormatEx dst;
    dst.wFormatTag = 1;
    dst.nChannels = c.ch;
    dst.nSamplesPerSec = c.rate;
    // The copy lets a refused call be checked for leaving the derived fields unchanged.
    const WaveFormatEx before = dst;
    // The rows that expect 11 are zero channels, zero rate and a destination size of 12 instead of
    // 20; tag 2, tag 0x55 and 65535 channels expect 512.
    EXPECT_EQ(SuggestPcmFormat(src, dst, c.dstSize, fix), c.rc) << c.tag << "/" << c.ch << "/" << c.rate;
    if (c.rc == 0) {
      EXPECT_EQ(dst.wFormatTag, 1);
      EXPECT_EQ(dst.nChannels, c.ch);
      EXPECT_EQ(dst.nSamplesPerSec, c.rate);
      EXPECT_EQ(dst.nAvgBytesPerSec, c.avg);
      EXPECT_EQ(dst.nBlockAlign, c.align);
      EXPECT_EQ(dst.wBitsPerSample, 16);
      EXPECT_EQ(dst.cbSize, 0);
    } else {
      EXPECT_EQ(dst.nAvgBytesPerSec, before.nAvgBytesPerSec);
      EXPECT_EQ(dst.nBlockAlign, before.nBlockAlign);
    }
  }
}
