/*
 * Makes temporary file names and measures free disk space with POSIX calls. TempFileName steps
 * through 16-bit hexadecimal numbers from a start mixed from the clock and the process id until an
 * exclusive create succeeds. FreeBytesForUser climbs from a path towards the root until statvfs
 * accepts a folder.
 */
#include "sysfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "paths.h"

namespace plat {

std::string TempPath() {
  std::string dir;
  if (const char* t = std::getenv("TMPDIR"); t && *t) dir = t;
  else dir = "/tmp";
  // dir is never empty here, since an unset or empty $TMPDIR gives /tmp, so back() has a character
  // to read.
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

int TempFileName(const std::string& dir, const std::string& prefix, std::string& made, std::string* madeReal) {
  made.clear();
  std::string base = dir;
  if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
  // The names are made here in the case they are asked for: the folder is
  // looked up once, the names are not.
  std::string real = base.empty() ? std::string() : ResolvePath(base);
  if (!real.empty() && real.back() != '/') real += '/';
  std::string pre = prefix.substr(0, 3);
  static const unsigned me = static_cast<unsigned>(::getpid());
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  // The start is the clock ticks divided by 1000, XORed with the process id and kept to 16 bits,
  // so processes started together tend to try different numbers first.
  unsigned start = static_cast<unsigned>((ticks / 1000) ^ me) & 0xFFFFu;
  for (unsigned n = 0; n < 0x10000u; ++n) {
    unsigned unique = (start + n) & 0xFFFFu;
    // Zero is never used: a start of 0xFFFE tries FFFE, then FFFF, then wraps to 1.
    if (unique == 0) continue;
    char name[32];
    std::snprintf(name, sizeof name, "%X.TMP", unique);
    int fd = ::open((real + pre + name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      made = base + pre + name;
      if (madeReal) *madeReal = real + pre + name;
      return 0;
    }
    // Only a clash moves on to the next number; any other create error is returned at once.
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

uint64_t FreeBytesForUser(const std::string& path) {
  std::string p = ResolvePath(path);
  if (p.empty()) p = ".";
  for (;;) {
    struct statvfs vs;
    if (::statvfs(p.c_str(), &vs) == 0)
      return static_cast<uint64_t>(vs.f_bavail) * static_cast<uint64_t>(vs.f_frsize);
    // Only a missing or non-folder part moves the search up a level; other errors give 0. A
    // missing /a/b/c tries /a/b, then /a, then /; a relative x/y tries x, then ".", then gives 0.
    if (errno != ENOENT && errno != ENOTDIR) return 0;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    if (slash == std::string::npos) {
      if (p == ".") return 0;
      p = ".";
    } else {
      p = slash == 0 ? "/" : p.substr(0, slash);
    }
  }
}

}  // namespace plat
