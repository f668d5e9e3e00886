/*
 * Exercises the low-level file helpers: positioned reads and writes that loop to the full size and
 * report failure through errno. It also covers the routine that replaces a file by way of a fresh
 * one, and the sweep that removes fresh files a stopped replacement leaves behind. Each test works
 * in its own scratch folder and opens raw descriptors with open. The replacement tests read the
 * fresh file's real name from /proc/self/fd, so they rely on Linux.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio.h"
#include "testsupport.h"

using namespace plat;

namespace {

TEST(FileIo, ReadsWhatThereIsUpToTheEnd) {
  ts::ScratchDir dir("fileio");
  ts::WriteFile(dir / "f.bin", "0123456789");
  int fd = ::open((dir / "f.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct Case {
    int64_t offset;
    size_t size;
    std::string want;
  } cases[] = {
      {0, 4, "0123"}, {6, 10, "6789"}, {10, 3, ""}, {20, 3, ""}, {0, 0, ""},
  };
  // Asking for more than remains gives only what is there, still as success. Offset 6 with size 10
  // on a 10-byte file yields 4 bytes, and offsets 10 or 20 yield none.
  for (const Case& c : cases) {
    std::string buf(c.size, 'x');
    // got starts at a value no case expects, so a call that leaves it untouched shows in the
    // comparison.
    size_t got = 99;
    EXPECT_TRUE(ReadFullyAt(fd, buf.data(), c.size, c.offset, got)) << c.offset;
    EXPECT_EQ(buf.substr(0, got), c.want) << c.offset;
  }
  ::close(fd);
}

TEST(FileIo, WritesAtAnOffsetOrAtThePosition) {
  ts::ScratchDir dir("fileio");
  int fd = ::open((dir / "f.bin").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  // An offset of -1 writes at the descriptor's position and moves it, while a given offset does
  // not move it. That is why "gh" lands after "abcdef" and not after "XY".
  EXPECT_TRUE(WriteFullyAt(fd, "abcdef", 6, -1));
  EXPECT_TRUE(WriteFullyAt(fd, "XY", 2, 2));
  EXPECT_TRUE(WriteFullyAt(fd, "gh", 2, -1));  // the position is past "abcdef"
  EXPECT_TRUE(WriteFullyAt(fd, "Z", 1, 10));   // a gap of zero bytes
  ::close(fd);
  // The write at 10 on an 8-byte file leaves bytes 8 and 9 as zero, hence the explicit length of
  // 11.
  EXPECT_EQ(ts::ReadFile(dir / "f.bin"), std::string("abXYefgh\0\0Z", 11));
}

TEST(FileIo, ErrorsSetErrno) {
  ts::ScratchDir dir("fileio");
  ts::WriteFile(dir / "f.bin", "data");
  int rd = ::open((dir / "f.bin").c_str(), O_RDONLY);
  ASSERT_GE(rd, 0);
  // errno is cleared first, so the EBADF seen afterwards can only come from the failed write to a
  // read-only descriptor.
  errno = 0;
  EXPECT_FALSE(WriteFullyAt(rd, "x", 1, 0));
  EXPECT_EQ(errno, EBADF);
  ::close(rd);
  int wr = ::open((dir / "f.bin").c_str(), O_WRONLY);
  ASSERT_GE(wr, 0);
  char buf[4];
  size_t got = 0;
  errno = 0;
  EXPECT_FALSE(ReadFullyAt(wr, buf, sizeof buf, 0, got));
  EXPECT_EQ(errno, EBADF);
  ::close(wr);
}

// The fresh files a replacement stopped before its rename would leave are
// removed by their naming; names that only look alike stay.
TEST(FileIo, LeftOverFreshFilesOfAReplacementAreRemoved) {
  ts::ScratchDir dir("fileio");
  ts::WriteFile(dir / "newsrig.ini", "[General]\r\n");
  // The name a replacement gives its fresh file, taken while it writes.
  std::string fresh;
  EXPECT_EQ(ReplaceFileWith(dir / "newsrig.ini",
                            [&](int fd) {
                              char target[4096] = {};
                              const std::string link = "/proc/self/fd/" + std::to_string(fd);
                              // readlink does not terminate its result, hence the zeroed buffer,
                              // the size minus one and the assign with n.
                              ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
                              if (n > 0) fresh.assign(target, static_cast<size_t>(n));
                              // Returning an error from the writer stops the replacement before
                              // its rename and hands that error back. The fresh file must be gone
                              // too, as checked next.
                              return EIO;
                            }),
            EIO);
  ASSERT_FALSE(fresh.empty());
  ASSERT_FALSE(std::filesystem::exists(fresh));
  // The captured name is written again, as an interrupted replacement would leave it, beside
  // another file of the same pattern.
  ts::WriteFile(fresh, "half");
  ts::WriteFile(dir / ".HiLight.wrd.~wr0aZ9bY", "half");
  // Each kept name breaks one part of the pattern. The variants are: no leading dot, five or seven
  // characters after the tag instead of six, a tag other than ~wr, no base name, or a character
  // that is not a letter or digit.
  const std::vector<std::string> alike = {"newsrig.ini.~wrAbC123", ".newsrig.ini.~wrAbC12", ".newsrig.ini.~wrAbC1234",
                                          ".newsrig.ini.~xyAbC123", ".~wrAbC123", ".newsrig.ini.~wrAb-123"};
  for (const std::string& name : alike) ts::WriteFile(dir / name, "keep");
  // A directory and a symlink with matching names must also survive the sweep.
  std::filesystem::create_directories(dir / ".folder.~wrAbCdEf");
  std::filesystem::create_symlink(dir / "newsrig.ini", dir / ".link.~wrAbCdEf");

  // The result counts the files removed: the captured fresh file and the other matching one.
  EXPECT_EQ(RemoveReplaceLeftovers(dir.str()), 2);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_FALSE(std::filesystem::exists(dir / ".HiLight.wrd.~wr0aZ9bY"));
  for (const std::string& name : alike) EXPECT_EQ(ts::ReadFile(dir / name), "keep") << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".folder.~wrAbCdEf"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".link.~wrAbCdEf"));
  EXPECT_EQ(ts::ReadFile(dir / "newsrig.ini"), "[General]\r\n");
  // A folder that does not exist gives 0 rather than an error.
  EXPECT_EQ(RemoveReplaceLeftovers((dir / "no-such-folder")), 0);
}

// A replacement in flight keeps its fresh file from a clean-up running at
// the same time (another server starting on the same news folder): the
// clean-up passes by a fresh file that is locked, and another user's.
TEST(FileIo, AReplacementInFlightKeepsItsFreshFileFromACleanUp) {
  ts::ScratchDir dir("fileio");
  ts::WriteFile(dir / "newsrig.ini", "old");
  int removed = -1;
  EXPECT_EQ(ReplaceFileWith(dir / "newsrig.ini",
                            [&](int fd) {
                              // The sweep runs while the replacement holds its fresh file open,
                              // and must find nothing to remove.
                              removed = RemoveReplaceLeftovers(dir.str());
                              return WriteFullyAt(fd, "new", 3, -1) ? 0 : EIO;
                            }),
            0);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(ts::ReadFile(dir / "newsrig.ini"), "new");

  const std::string others = dir / ".newsrig.ini.~wrOther1";
  ts::WriteFile(others, "half");
  // chown to another owner only succeeds with enough privilege, so the check on another user's
  // file runs only then.
  if (::chown(others.c_str(), 65534, 65534) == 0) {
    EXPECT_EQ(RemoveReplaceLeftovers(dir.str()), 0);
    EXPECT_EQ(ts::ReadFile(others), "half");
  }
}

}  // namespace
