#include "fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "paths.h"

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

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(ResolvePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = WriteFullyAt(fd, bytes.data(), bytes.size(), -1);
  const int err = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) errno = err;
  return written && closed;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  int fd = ::open(ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::string data;
  bool read = ::fstat(fd, &st) == 0;
  if (read) {
    // A file that grows meanwhile is read to its end.
    data.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (;;) {
      size_t more = 0;
      read = ReadFullyAt(fd, data.data() + got, data.size() - got, static_cast<int64_t>(got), more);
      got += more;
      if (!read || got < data.size()) break;
      data.resize(data.size() * 2);
    }
    data.resize(got);
  }
  const int err = errno;
  ::close(fd);
  if (!read) {
    errno = err;
    return false;
  }
  bytes = std::move(data);
  return true;
}

}  // namespace plat
