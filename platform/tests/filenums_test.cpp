/*
 * Tests the numbered-file layer over descriptors: numbers from 1 to kMaxFileNumber open in
 * sequential, random or binary modes. Every call returns 0 or a runtime error number. The set of
 * open numbers is shared state, so the fixture closes them all after each test. Sequential output
 * is gathered in a buffer and written on flush, on close, or once enough has piled up, so a
 * failing write surfaces only later.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "errors.h"
#include "filenums.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

class FileNumbers : public ::testing::Test {
 protected:
  // FileCloseAll runs even when an assertion ends a test early, so no number carries into the next
  // test.
  void TearDown() override { FileCloseAll(); }
  ts::ScratchDir dir_{"filenums"};
};

TEST_F(FileNumbers, FreeNumberIsLowestUnused) {
  EXPECT_EQ(FreeFile(), 1);
  ASSERT_EQ(FileOpen(1, dir_ / "a.txt", OpenMode::Output), 0);
  ASSERT_EQ(FileOpen(2, dir_ / "b.txt", OpenMode::Output), 0);
  EXPECT_EQ(FreeFile(), 3);
  ASSERT_EQ(FileClose(1), 0);
  // Closing 1 frees it again while 2 stays open, since FreeFile gives the lowest unused number.
  EXPECT_EQ(FreeFile(), 1);
  EXPECT_TRUE(FileIsOpen(2));
  EXPECT_EQ(FileOpenPath(2), dir_ / "b.txt");
  FileCloseAll();
  EXPECT_FALSE(FileIsOpen(2));
  EXPECT_EQ(FreeFile(), 1);
}

TEST_F(FileNumbers, OpenErrors) {
  ts::WriteFile(dir_ / "x.txt", "x");
  // Number 7 is opened first so the case reusing it reports the file as already open.
  ASSERT_EQ(FileOpen(7, dir_ / "x.txt", OpenMode::Input), 0);
  struct Case {
    int16_t no;
    std::string path;
    OpenMode mode;
    int32_t recLen;
    int32_t err;
  } cases[] = {
      {0, dir_ / "x.txt", OpenMode::Input, 128, kErrBadFileNameOrNumber},
      {kMaxFileNumber + 1, dir_ / "x.txt", OpenMode::Input, 128, kErrBadFileNameOrNumber},
      {7, dir_ / "x.txt", OpenMode::Input, 128, kErrFileAlreadyOpen},
      {8, dir_ / "missing.txt", OpenMode::Input, 128, kErrFileNotFound},
      {8, dir_ / "no/such/folder.txt", OpenMode::Output, 128, kErrPathNotFound},
      {8, dir_.str(), OpenMode::Binary, 128, kErrPathFileAccess},
      {8, dir_ / "r.lst", OpenMode::Random, 0, kErrBadRecordLength},
      {8, "", OpenMode::Output, 128, kErrBadFileNameOrNumber},
  };
  // The cases cover these errors: 0 and one past kMaxFileNumber are out of range. A missing file
  // and a missing folder give different errors. The folder itself opened as binary is an access
  // error. A random file needs a record length above zero. An empty path is a bad name.
  for (const auto& c : cases)
    EXPECT_EQ(FileOpen(c.no, c.path, c.mode, c.recLen), c.err) << c.path << " #" << c.no;
  // Closing a number that was never opened is an error, not a no-op.
  EXPECT_EQ(FileClose(9), kErrBadFileNameOrNumber);
  EXPECT_FALSE(FileIsOpen(8));
}

TEST_F(FileNumbers, SequentialOutputAppendAndInput) {
  const std::string p = dir_ / "Story.RA1";
  ts::WriteFile(p, "old contents");
  ASSERT_EQ(FileOpen(1, p, OpenMode::Output), 0);  // emptied
  ASSERT_EQ(FileWrite(1, "line one\r\n"), 0);
  ASSERT_EQ(FileWrite(1, std::string("\x01\xE9", 2)), 0);
  ASSERT_EQ(FileClose(1), 0);
  // Append finds the file under other letter case, so names match without regard to case.
  ASSERT_EQ(FileOpen(1, dir_ / "STORY.ra1", OpenMode::Append), 0);  // other letter case
  ASSERT_EQ(FileWrite(1, "\rthird\nfourth"), 0);
  // 25 is 12 bytes from the first open plus 13 appended, counted before the close.
  EXPECT_EQ(FileLength(1), 25);
  ASSERT_EQ(FileClose(1), 0);
  EXPECT_EQ(ts::ReadFile(p), std::string("line one\r\n\x01\xE9\rthird\nfourth"));

  ASSERT_EQ(FileOpen(2, p, OpenMode::Input), 0);
  EXPECT_EQ(FileWrite(2, "x"), kErrBadFileMode);
  std::string line;
  // A line ends at CR LF, a lone CR or a lone LF, and the last line needs no ending. Bytes above
  // 127 come back unchanged.
  const std::string want[] = {"line one", std::string("\x01\xE9", 2), "third", "fourth"};
  for (const auto& w : want) {
    ASSERT_EQ(FileLineInput(2, line), 0);
    EXPECT_EQ(line, w);
  }
  EXPECT_TRUE(FileEof(2));
  // Reading again at the end fails with kErrInputPastEnd rather than giving an empty line.
  EXPECT_EQ(FileLineInput(2, line), kErrInputPastEnd);
}

TEST_F(FileNumbers, SequentialOutputIsWrittenInLargerPiecesThanEachWrite) {
  const std::string p = dir_ / "raw.RA1";
  ASSERT_EQ(FileOpen(1, p, OpenMode::Output), 0);
  std::string all;
  for (int i = 0; i < 100; ++i) {
    std::string piece = "piece " + std::to_string(i) + "\r\n";
    ASSERT_EQ(FileWrite(1, piece), 0);
    all += piece;
  }
  // After 100 small writes the file is still shorter than the text, so the writes are being held.
  EXPECT_LT(fs::file_size(p), all.size());
  ASSERT_EQ(FileFlush(1), 0);
  EXPECT_EQ(ts::ReadFile(p), all);
  // A long text reaches the file without waiting for the close.
  while (all.size() < 40000) {
    std::string piece(97, static_cast<char>('a' + all.size() % 26));
    ASSERT_EQ(FileWrite(1, piece), 0);
    all += piece;
  }
  // Once near 40000 bytes are written, over 30000 are already on disk with no flush or close.
  EXPECT_GT(fs::file_size(p), 30000u);
  ASSERT_EQ(FileClose(1), 0);
  EXPECT_EQ(ts::ReadFile(p), all);
}

TEST_F(FileNumbers, WriteThatFailsIsReportedByTheFlushOrTheClose) {
  // Every write to this device fails: the disk is full.
  ASSERT_EQ(FileOpen(1, "/dev/full", OpenMode::Output), 0);
  // The write succeeds because it only fills the buffer; the failure appears at the flush.
  ASSERT_EQ(FileWrite(1, "held back"), 0);
  EXPECT_NE(FileFlush(1), 0);
  ASSERT_EQ(FileWrite(1, "held back again"), 0);
  // A close that fails still frees the number.
  EXPECT_NE(FileClose(1), 0);
  EXPECT_FALSE(FileIsOpen(1));
}

TEST_F(FileNumbers, RandomRecordsSharedBetweenNumbers) {
  const std::string p = dir_ / "PART01.LST";
  char rec[300];
  ASSERT_EQ(FileOpen(1, p, OpenMode::Random, 300), 0);  // created
  ASSERT_EQ(FileOpen(2, p, OpenMode::Random, 300), 0);  // shared, no lock
  std::memset(rec, 'A', sizeof rec);
  ASSERT_EQ(FilePutRecord(1, 3, rec, sizeof rec), 0);
  // Record 3 of 300 bytes ends at byte 900, so the file is 900 long, and number 2 sees that at
  // once.
  EXPECT_EQ(FileLength(2), 900);
  char got[300];
  ASSERT_EQ(FileGetRecord(2, 3, got, sizeof got), 0);
  EXPECT_EQ(std::memcmp(got, rec, 300), 0);
  // Records before the written one read as zero bytes, as do records past the end.
  for (int32_t n : {1, 2, 10}) {
    std::memset(got, 'x', sizeof got);
    ASSERT_EQ(FileGetRecord(2, n, got, sizeof got), 0);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[299], 0);
  }
  char big[301] = {};
  // A record longer than the opened length is refused, and record numbers start at 1.
  EXPECT_EQ(FilePutRecord(1, 1, big, sizeof big), kErrBadRecordLength);
  EXPECT_EQ(FilePutRecord(1, 0, rec, 300), kErrBadRecordNumber);
  EXPECT_EQ(FileWrite(1, "x"), kErrBadFileMode);
  // A shorter record writes only its bytes.
  ASSERT_EQ(FilePutRecord(1, 2, "hi", 2), 0);
  ASSERT_EQ(FileGetRecord(2, 2, got, 300), 0);
  EXPECT_EQ(std::string(got, 2), "hi");
  // The short write into record 2 leaves the file at 900 bytes.
  EXPECT_EQ(FileLength(1), 900);
}

TEST_F(FileNumbers, BinaryBytesByPosition) {
  const std::string p = dir_ / "b.bin";
  ASSERT_EQ(FileOpen(4, p, OpenMode::Binary), 0);
  // Binary positions count bytes from 1, so position 9 follows eight bytes and the four between
  // read back as zeros.
  ASSERT_EQ(FilePutBytes(4, 1, "RIFF", 4), 0);
  ASSERT_EQ(FilePutBytes(4, 9, "WAVE", 4), 0);
  char got[12];
  ASSERT_EQ(FileGetBytes(4, 1, got, 12), 0);
  EXPECT_EQ(std::string(got, 12), std::string("RIFF\0\0\0\0WAVE", 12));
  EXPECT_EQ(FilePutBytes(4, 0, "x", 1), kErrBadRecordNumber);
  // Record calls are refused on a number opened as binary.
  EXPECT_EQ(FileGetRecord(4, 1, got, 1), kErrBadFileMode);
}

}  // namespace
