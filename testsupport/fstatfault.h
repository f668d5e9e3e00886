// A fault for code that runs in the test program itself: fstat of an open
// file whose path holds a text fails (EIO), once a number of such calls have
// gone through. The C library's fstat is replaced for the whole program, so
// include this header in one source file of a test program only.
#pragma once
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace ts {

class FstatFault {
 public:
  // While it lives, fstat fails on paths holding `text` after `after` calls
  // on them have gone through.
  FstatFault(const std::string& text, int after) {
    std::snprintf(Text(), kTextSize, "%s", text.c_str());
    Left().store(after);
    Armed().store(true);
  }
  ~FstatFault() { Armed().store(false); }
  FstatFault(const FstatFault&) = delete;
  FstatFault& operator=(const FstatFault&) = delete;

  // Calls made to fail so far.
  static int Failed() { return FailedCount().load(); }

  // Whether this call on `fd` is to fail.
  static bool Fails(int fd) {
    if (!Armed().load() || fd < 0) return false;
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = 0;
    if (!std::strstr(path, Text())) return false;
    if (Left().fetch_sub(1) > 0) return false;
    FailedCount().fetch_add(1);
    return true;
  }

 private:
  static constexpr size_t kTextSize = 256;
  static char* Text() {
    static char text[kTextSize];
    return text;
  }
  static std::atomic<int>& Left() {
    static std::atomic<int> n{0};
    return n;
  }
  static std::atomic<bool>& Armed() {
    static std::atomic<bool> on{false};
    return on;
  }
  static std::atomic<int>& FailedCount() {
    static std::atomic<int> n{0};
    return n;
  }
};

}  // namespace ts

extern "C" int fstat(int fd, struct stat* st) noexcept {
  using Real = int (*)(int, struct stat*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fstat"));
  if (ts::FstatFault::Fails(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, st);
}
