#include "fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <vector>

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

namespace {

// The file a path names once symbolic links are followed (the path itself
// when it is no link, or when the links go round).
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return path;
    std::string target(buf.data(), static_cast<size_t>(n));
    if (target.empty()) return path;
    if (target[0] != '/') {
      size_t slash = path.rfind('/');
      if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
    }
    path = target;
  }
  return path;
}

// A fresh file of ReplaceFileWith: "." & the name & this & six letters or
// digits (UniqueSuffix's).
constexpr std::string_view kFreshMark = ".~wr";
constexpr size_t kFreshUnique = 6;

bool FreshFileName(std::string_view name) {
  const size_t tail = kFreshMark.size() + kFreshUnique;
  if (name.size() < 2 + tail || name[0] != '.') return false;
  if (name.substr(name.size() - tail, kFreshMark.size()) != kFreshMark) return false;
  for (char c : name.substr(name.size() - kFreshUnique))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// kFreshUnique letters or digits for a fresh file's name.
std::string UniqueSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kFreshUnique];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static uint64_t counter = 0;
    uint64_t n = (static_cast<uint64_t>(::getpid()) << 32) ^ ++counter ^ static_cast<uint64_t>(::time(nullptr));
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(n);
      n = n * 6364136223846793005ULL + 1442695040888963407ULL;
    }
  }
  std::string out;
  for (unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
  return out;
}

}  // namespace

int RemoveReplaceLeftovers(const std::string& folder) {
  const std::string real = ResolvePath(folder);
  DIR* d = ::opendir(real.c_str());
  if (!d) return 0;
  std::vector<std::string> found;
  while (dirent* e = ::readdir(d))
    if (FreshFileName(e->d_name)) found.emplace_back(e->d_name);
  ::closedir(d);
  int removed = 0;
  for (const std::string& name : found) {
    const std::string path = real + (real.empty() || real.back() == '/' ? "" : "/") + name;
    // This user's regular file that no replacement holds (a running one,
    // of this program or another, keeps it locked until its rename).
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st, now;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
        now.st_dev == st.st_dev && ::unlink(path.c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  return removed;
}

int ReplaceFileWith(const std::string& path, const std::function<int(int fd)>& fill) {
  if (path.find('\0') != std::string::npos) return EINVAL;
  const std::string target = FollowLinks(ResolvePath(path));
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists) {
    // A file this process may not write (write-protected, another user's)
    // is not replaced either.
    int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) return errno;
    ::close(probe);
  }

  // A new file gets the usual mode (the process's umask applies); one that
  // replaces a file stays private until it takes that file's mode.
  const std::string stem = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + "." + name +
                           std::string(kFreshMark);
  std::string tmp;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    tmp = stem + UniqueSuffix();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd < 0 && (errno != EEXIST || tries == 99)) return errno;
    if (fd < 0) continue;
    // Locked while in use, so that a clean-up of left-over fresh files
    // passes it by; one that took it before the lock makes a new one.
    struct stat mine, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &mine) != 0 || ::stat(tmp.c_str(), &named) != 0 ||
        mine.st_ino != named.st_ino || mine.st_dev != named.st_dev) {
      ::close(fd);
      fd = -1;
      if (tries == 99) return EAGAIN;
    }
  }
  // The lock stays with this copy until the rename is done.
  const int hold = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  int err = hold < 0 ? errno : fill(fd);
  if (!err) {
    if (exists) {
      // Owner first: a change of owner clears the set-id bits.
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
      ::fchmod(fd, old.st_mode & 07777);
    }
    if (::fsync(fd) != 0) err = errno;
  }
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err) ::unlink(tmp.c_str());
  if (hold >= 0) ::close(hold);
  if (err) return err;
  // The rename itself reaches the disk with the folder.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

int ReplaceFile(const std::string& path, std::string_view bytes) {
  return ReplaceFileWith(path, [bytes](int fd) {
    return WriteFullyAt(fd, bytes.data(), bytes.size(), -1) ? 0 : (errno ? errno : EIO);
  });
}

std::string OnDisk(const std::string& path, PathGiven given) {
  return given == PathGiven::Real ? path : ResolvePath(path);
}

bool WriteWholeFile(const std::string& path, std::string_view bytes, PathGiven given) {
  int fd = ::open(OnDisk(path, given).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = WriteFullyAt(fd, bytes.data(), bytes.size(), -1);
  const int err = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) errno = err;
  return written && closed;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, PathGiven given) {
  int fd = ::open(OnDisk(path, given).c_str(), O_RDONLY | O_CLOEXEC);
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
