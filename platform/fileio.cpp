#include "fileio.h"

#include <unistd.h>

#include <cerrno>

namespace plat {

bool ReadFullyAt(int fd, void* data, size_t size, int64_t offset, size_t& got) {
  char* p = static_cast<char*>(data);
  got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, p + got, size - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFullyAt(int fd, const void* data, size_t size, int64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = offset >= 0 ? ::pwrite(fd, p, size, static_cast<off_t>(offset)) : ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // Nothing taken and no error: give up rather than spin.
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
    if (offset >= 0) offset += n;
  }
  return true;
}

}  // namespace plat
