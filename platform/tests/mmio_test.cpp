/*
 * Tests the multimedia file I/O layer: four-character codes, RIFF chunks written with correct
 * sizes and pad bytes, opening through paths in any letter case, open errors, seeking and reading,
 * and refusal of bad handles. Each test opens a file, usually in a scratch directory, with
 * mmioOpen and works through the returned handle. It then closes the handle and checks the bytes
 * on disk with ts::ReadFile and LE32.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "mmio.h"
#include "testsupport.h"

using namespace plat;
using namespace plat::mmres;

namespace {

using ts::LE32;

TEST(Mmio, FourCharacterCodes) {
  EXPECT_EQ(mmioStringToFOURCC("WAVE"), 0x45564157u);
  EXPECT_EQ(mmioStringToFOURCC("fmt "), 0x20746D66u);
  // A code shorter than four characters is padded with spaces, a longer one is cut to four, and
  // MMIO_TOUPPER upper-cases the letters before packing.
  EXPECT_EQ(mmioStringToFOURCC("ab"), mmioFOURCC('a', 'b', ' ', ' '));
  EXPECT_EQ(mmioStringToFOURCC("wave", MMIO_TOUPPER), mmioStringToFOURCC("WAVE"));
  EXPECT_EQ(mmioStringToFOURCC("datax"), mmioStringToFOURCC("data"));
}

// A RIFF form with a fixed chunk and a data chunk of each size: header
// sizes, the pad byte after an odd chunk, and nothing after the form.
TEST(Mmio, ChunksGetTheirSizesAndThePadByte) {
  ts::ScratchDir dir("mmio");
  for (uint32_t dataSize : {0u, 1u, 4u, 7u, 4410u}) {
    SCOPED_TRACE(dataSize);
    std::string path = dir / ("f" + std::to_string(dataSize) + ".wav");
    HMMIO h = mmioOpen(path, nullptr, MMIO_CREATE | MMIO_WRITE);
    ASSERT_NE(h, 0);
    MMCKINFO riff, fmt, data;
    riff.fccType = mmioStringToFOURCC("WAVE");
    ASSERT_EQ(mmioCreateChunk(h, &riff, MMIO_CREATERIFF), 0u);
    // MMIO_CREATERIFF writes the RIFF header and form type; the chunk's data starts after the
    // 8-byte id and size, at 8.
    EXPECT_EQ(riff.dwDataOffset, 8u);
    fmt.ckid = mmioStringToFOURCC("fmt ");
    fmt.cksize = 16;
    ASSERT_EQ(mmioCreateChunk(h, &fmt, 0), 0u);
    // The fmt header follows the form type at 12, so its data starts at 20; 16 bytes later the
    // data chunk's header ends at 44.
    EXPECT_EQ(fmt.dwDataOffset, 20u);
    const char format[16] = {1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, (char)0xAC, 0, 0, 2, 0, 16, 0};
    ASSERT_EQ(mmioWrite(h, format, 16), 16);
    ASSERT_EQ(mmioAscend(h, &fmt, 0), 0u);
    data.ckid = mmioStringToFOURCC("data");
    ASSERT_EQ(mmioCreateChunk(h, &data, 0), 0u);
    EXPECT_EQ(data.dwDataOffset, 44u);
    std::vector<char> samples(dataSize);
    for (uint32_t i = 0; i < dataSize; ++i) samples[i] = static_cast<char>(i * 7 + 1);
    // Written in two pieces: a chunk is the sum of its writes.
    uint32_t half = dataSize / 2;
    ASSERT_EQ(mmioWrite(h, samples.data(), half), static_cast<int32_t>(half));
    ASSERT_EQ(mmioWrite(h, samples.data() + half, dataSize - half), static_cast<int32_t>(dataSize - half));
    // Ascending the data chunk sets cksize from what was written and adds a zero pad byte if the
    // size is odd.
    ASSERT_EQ(mmioAscend(h, &data, 0), 0u);
    EXPECT_EQ(data.cksize, dataSize);
    // The RIFF chunk is ascended last, once all inner chunks are done, so its size covers them.
    ASSERT_EQ(mmioAscend(h, &riff, 0), 0u);
    ASSERT_EQ(mmioFlush(h, 0), 0u);
    ASSERT_EQ(mmioClose(h, 0), 0u);

    std::string b = ts::ReadFile(path);
    uint32_t pad = dataSize & 1;
    // For 7 data bytes, pad is 1, the file is 44 + 7 + 1 = 52 bytes, and the RIFF size is 36 + 7 +
    // 1 = 44, counting everything after the RIFF size field.
    ASSERT_EQ(b.size(), 44 + dataSize + pad);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(LE32(b, 4), 36 + dataSize + pad);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(LE32(b, 16), 16u);
    EXPECT_EQ(b.substr(20, 16), std::string(format, 16));
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(LE32(b, 40), dataSize);
    EXPECT_EQ(b.substr(44, dataSize), std::string(samples.begin(), samples.end()));
    if (pad) {
      EXPECT_EQ(b.back(), '\0');
    }
  }
}

TEST(Mmio, CreateEmptiesAnExistingFileFoundInAnyLetterCase) {
  ts::ScratchDir dir("mmio");
  ts::WriteFile(dir / "Carts/ADK09001.WAV", std::string(1000, 'x'));
  // The path differs in case and uses a backslash, yet it names the existing file, which create
  // empties before abc is written.
  HMMIO h = mmioOpen(dir / "carts\\adk09001.wav", nullptr, MMIO_CREATE | MMIO_WRITE);
  ASSERT_NE(h, 0);
  EXPECT_EQ(mmioWrite(h, "abc", 3), 3);
  EXPECT_EQ(mmioClose(h, 0), 0u);
  EXPECT_EQ(ts::ReadFile(dir / "Carts/ADK09001.WAV"), "abc");
}

TEST(Mmio, OpenFailuresGiveNoHandleAndTheReason) {
  ts::ScratchDir dir("mmio");
  struct Case {
    std::string path;
    uint32_t flags;
    uint32_t reason;
  } cases[] = {
      {dir / "missing/a.wav", MMIO_CREATE | MMIO_WRITE, MMIOERR_PATHNOTFOUND},
      {dir / "none.wav", MMIO_READ, MMIOERR_FILENOTFOUND},
      {dir.str(), MMIO_CREATE | MMIO_WRITE, MMIOERR_ACCESSDENIED},
      {"", MMIO_CREATE | MMIO_WRITE, MMIOERR_FILENOTFOUND},
  };
  // A missing directory, a missing file opened for reading, a directory opened as a file and an
  // empty path each fail with their own reason.
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    MMIOINFO info;
    // Preset to a value no case expects, so the test sees mmioOpen overwrite it.
    info.wErrorRet = 12345;
    EXPECT_EQ(mmioOpen(c.path, &info, c.flags), 0);
    EXPECT_EQ(info.wErrorRet, c.reason);
  }
}

TEST(Mmio, SeekReadAndStateFollowThePosition) {
  ts::ScratchDir dir("mmio");
  HMMIO h = mmioOpen(dir / "s.bin", nullptr, MMIO_CREATE | MMIO_READWRITE);
  ASSERT_NE(h, 0);
  ASSERT_EQ(mmioWrite(h, "0123456789", 10), 10);
  MMIOINFO info;
  ASSERT_EQ(mmioGetInfo(h, &info, 0), 0u);
  // After writing 10 bytes the position is 10; the handle has no buffer, so cchBuffer is 0.
  EXPECT_EQ(info.lDiskOffset, 10);
  EXPECT_EQ(info.hmmio, h);
  EXPECT_EQ(info.cchBuffer, 0);
  EXPECT_EQ(mmioSeek(h, 2, SEEK_SET), 2);
  EXPECT_EQ(mmioSeek(h, 3, SEEK_CUR), 5);
  char buf[8] = {};
  EXPECT_EQ(mmioRead(h, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "567");
  // Seeking 1 back from the end gives 9; reading 8 from there gets 1 byte, and the next read, at
  // the end, gets 0.
  EXPECT_EQ(mmioSeek(h, -1, SEEK_END), 9);
  EXPECT_EQ(mmioRead(h, buf, 8), 1);
  EXPECT_EQ(mmioRead(h, buf, 8), 0);
  // A seek to before the start, or with an unknown origin, fails with -1.
  EXPECT_EQ(mmioSeek(h, -20, SEEK_CUR), -1);
  EXPECT_EQ(mmioSeek(h, 0, 7), -1);
  EXPECT_EQ(mmioSeek(h, 0, SEEK_SET), 0);
  // Writing after the seek to 0 overwrites the first two bytes and leaves the rest in place.
  EXPECT_EQ(mmioWrite(h, "AB", 2), 2);
  EXPECT_EQ(mmioClose(h, 0), 0u);
  EXPECT_EQ(ts::ReadFile(dir / "s.bin"), "AB23456789");
}

// Leaving a chunk that was read, not written, only moves past it (and its pad).
TEST(Mmio, AscendingACleanChunkMovesPastIt) {
  ts::ScratchDir dir("mmio");
  HMMIO h = mmioOpen(dir / "c.bin", nullptr, MMIO_CREATE | MMIO_READWRITE);
  ASSERT_NE(h, 0);
  MMCKINFO ck;
  ck.ckid = mmioStringToFOURCC("abcd");
  ck.cksize = 5;
  ck.dwDataOffset = 8;
  ck.dwFlags = 0;
  // The chunk is described by hand, as if it had been read: data at 8, 5 bytes long. Ascending
  // goes to 8 + 5 = 13, then past the pad byte for the odd size, to 14.
  EXPECT_EQ(mmioAscend(h, &ck, 0), 0u);
  MMIOINFO info;
  ASSERT_EQ(mmioGetInfo(h, &info, 0), 0u);
  EXPECT_EQ(info.lDiskOffset, 14);
  EXPECT_EQ(mmioClose(h, 0), 0u);
}

TEST(Mmio, WritesThatTheDiskRefusesFail) {
  HMMIO h = mmioOpen("/dev/full", nullptr, MMIO_CREATE | MMIO_WRITE);
  ASSERT_NE(h, 0);
  MMCKINFO riff;
  riff.fccType = mmioStringToFOURCC("WAVE");
  // Opening /dev/full succeeds but its writes fail, so the RIFF header cannot be written and
  // mmioWrite returns -1; closing still succeeds.
  EXPECT_EQ(mmioCreateChunk(h, &riff, MMIO_CREATERIFF), static_cast<uint32_t>(MMIOERR_CANNOTWRITE));
  EXPECT_EQ(mmioWrite(h, "abcd", 4), -1);
  EXPECT_EQ(mmioClose(h, 0), 0u);
}

TEST(Mmio, AClosedOrUnknownHandleIsRefusedEverywhere) {
  ts::ScratchDir dir("mmio");
  HMMIO h = mmioOpen(dir / "x.bin", nullptr, MMIO_CREATE | MMIO_WRITE);
  ASSERT_NE(h, 0);
  ASSERT_EQ(mmioClose(h, 0), 0u);
  // A closed handle, 0 and a negative number are each refused by every call: the byte calls return
  // -1 and the rest return MMSYSERR_INVALHANDLE.
  for (HMMIO bad : {h, HMMIO{0}, HMMIO{-3}}) {
    MMCKINFO ck;
    MMIOINFO info;
    char c = 0;
    EXPECT_EQ(mmioWrite(bad, "a", 1), -1);
    EXPECT_EQ(mmioRead(bad, &c, 1), -1);
    EXPECT_EQ(mmioSeek(bad, 0, SEEK_SET), -1);
    EXPECT_EQ(mmioGetInfo(bad, &info, 0), static_cast<uint32_t>(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(mmioCreateChunk(bad, &ck, 0), static_cast<uint32_t>(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(mmioAscend(bad, &ck, 0), static_cast<uint32_t>(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(mmioFlush(bad, 0), static_cast<uint32_t>(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(mmioClose(bad, 0), static_cast<uint32_t>(MMSYSERR_INVALHANDLE));
  }
}

TEST(Mmio, HandlesOfOpenFilesDiffer) {
  ts::ScratchDir dir("mmio");
  HMMIO a = mmioOpen(dir / "a", nullptr, MMIO_CREATE | MMIO_WRITE);
  HMMIO b = mmioOpen(dir / "b", nullptr, MMIO_CREATE | MMIO_WRITE);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  // Open handles are positive and distinct, and interleaved writes land in each handle's own file.
  EXPECT_NE(a, b);
  EXPECT_EQ(mmioWrite(b, "b", 1), 1);
  EXPECT_EQ(mmioWrite(a, "aa", 2), 2);
  mmioClose(a, 0);
  mmioClose(b, 0);
  EXPECT_EQ(ts::ReadFile(dir / "a"), "aa");
  EXPECT_EQ(ts::ReadFile(dir / "b"), "b");
}

}  // namespace
