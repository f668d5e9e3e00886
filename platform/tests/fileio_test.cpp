#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
  for (const Case& c : cases) {
    std::string buf(c.size, 'x');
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
  EXPECT_TRUE(WriteFullyAt(fd, "abcdef", 6, -1));
  EXPECT_TRUE(WriteFullyAt(fd, "XY", 2, 2));
  EXPECT_TRUE(WriteFullyAt(fd, "gh", 2, -1));  // the position is past "abcdef"
  EXPECT_TRUE(WriteFullyAt(fd, "Z", 1, 10));   // a gap of zero bytes
  ::close(fd);
  EXPECT_EQ(ts::ReadFile(dir / "f.bin"), std::string("abXYefgh\0\0Z", 11));
}

TEST(FileIo, ErrorsSetErrno) {
  ts::ScratchDir dir("fileio");
  ts::WriteFile(dir / "f.bin", "data");
  int rd = ::open((dir / "f.bin").c_str(), O_RDONLY);
  ASSERT_GE(rd, 0);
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

}  // namespace
