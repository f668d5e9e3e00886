// The one whole-file replacement never replaces a file that this process
// could not open for writing (a write-protected feed INI, another user's
// file): it refuses with the system's error and leaves the file and its
// folder as they were. Run as root, the cases run in a child that has
// dropped to an unprivileged user, since root may write anything. A new
// file takes the process's umask, which the replacement never changes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fileio.h"
#include "profile.h"
#include "testsupport.h"

namespace {

int g_umaskCalls = 0;

}  // namespace

// Counts the umask calls made by the code under test.
extern "C" mode_t umask(mode_t mask) {
  ++g_umaskCalls;
  using Fn = mode_t (*)(mode_t);
  static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "umask"));
  return real(mask);
}

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
uid_t OwnerOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Runs `body` as a user other than root (a forked child that drops to
// nobody when this process is root); its lines "<case> <errno>".
std::map<std::string, int> AsUnprivileged(const std::function<std::map<std::string, int>()>& body) {
  if (::geteuid() != 0) return body();
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The child keeps the right to read and pass through any folder (not
    // to write): the clone may lie in a folder only its owner may enter.
    if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(2);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    caps[0].effective = caps[0].permitted = 1u << CAP_DAC_READ_SEARCH;
    if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(3);
    std::ostringstream out;
    for (auto& [name, err] : body()) out << name << " " << err << "\n";
    const std::string s = out.str();
    (void)!::write(fds[1], s.data(), s.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the unprivileged child failed: status " << status << " (2: it could not drop to nobody, 3: nor keep "
      << "the right to pass through folders)";
  std::map<std::string, int> results;
  std::istringstream in(text);
  std::string name;
  int err;
  while (in >> name >> err) results[name] = err;
  return results;
}

TEST(ProtectedFiles, AFileThisUserMayNotWriteIsLeftAsItWas) {
  ts::ScratchDir dir{"protected"};
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? kNobody : ::geteuid();
  const gid_t group = root ? kNobody : ::getegid();
  // The folder is the user's to write in: only the files may refuse.
  ASSERT_EQ(::chmod(dir.str().c_str(), 0777), 0);
  struct File {
    std::string name;
    mode_t mode;
    bool users;  // the user's own file (else root's)
    bool writable;
  };
  std::vector<File> files = {
      {"newsrig.ini", 0444, true, false},  // a write-protected feed INI
      {"ADK09001.WAV", 0444, true, false},  // a write-protected cart WAV
      {"mine.ini", 0640, true, true},
  };
  if (root) files.push_back({"others.ini", 0644, false, false});  // root's, not writable by the user
  const std::string ini = "[General]\r\nName=Metro Wire\r\n";
  const std::string wav = std::string("RIFF\x24\0\0\0WAVE", 12);
  for (const File& f : files) {
    const std::string path = dir / f.name;
    ts::WriteFile(path, f.name.find(".WAV") != std::string::npos ? wav : ini);
    if (f.users) {
      ASSERT_EQ(::chown(path.c_str(), user, group), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), f.mode), 0);
  }
  const auto before = Names(dir.str());

  std::map<std::string, int> got = AsUnprivileged([&] {
    std::map<std::string, int> r;
    for (const File& f : files) {
      const std::string path = dir / f.name;
      errno = 0;
      r["profile:" + f.name] = plat::WritePrivateProfileString("General", "Name", std::string("Changed"), path) ? 0 : errno;
      errno = 0;
      r["batch:" + f.name] = plat::WritePrivateProfileStrings({{"General", "Name", "Changed"}}, path) ? 0 : errno;
      r["replace:" + f.name] = plat::ReplaceFile(path, "imported audio");
      r["copy:" + f.name] = plat::ReplaceFileWith(path, [](int fd) {
        return plat::WriteFullyAt(fd, "copied", 6, -1) ? 0 : errno;
      });
    }
    return r;
  });

  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = dir / f.name;
    for (const char* how : {"profile:", "batch:", "replace:", "copy:"}) {
      SCOPED_TRACE(how);
      ASSERT_TRUE(got.count(how + f.name));
      if (f.writable)
        EXPECT_EQ(got[how + f.name], 0);
      else
        EXPECT_EQ(got[how + f.name], EACCES);
    }
    if (f.writable) {
      EXPECT_EQ(ts::ReadFile(path), "copied");
    } else {
      EXPECT_EQ(ts::ReadFile(path), f.name.find(".WAV") != std::string::npos ? wav : ini);
    }
    // Mode and owner as they were, replaced or not.
    EXPECT_EQ(ModeOf(path), f.mode);
    EXPECT_EQ(OwnerOf(path), f.users ? user : 0u);
  }
  // Nothing left beside the files.
  EXPECT_EQ(Names(dir.str()), before);
}

TEST(ProtectedFiles, ANewFileTakesTheUmaskAndTheUmaskStaysAsItWas) {
  ts::ScratchDir dir{"umask"};
  const mode_t old = ::umask(027);
  const int calls = g_umaskCalls;
  EXPECT_EQ(plat::ReplaceFile(dir / "new.bin", "bytes"), 0);
  EXPECT_TRUE(plat::WritePrivateProfileString("S", "K", std::string("V"), dir / "new.ini"));
  ts::WriteFile(dir / "private.ini", "[S]\r\nK=1\r\n");
  ASSERT_EQ(::chmod((dir / "private.ini").c_str(), 0600), 0);
  ts::WriteFile(dir / "shared.ini", "[S]\r\nK=1\r\n");
  ASSERT_EQ(::chmod((dir / "shared.ini").c_str(), 0666), 0);
  EXPECT_TRUE(plat::WritePrivateProfileString("S", "K", std::string("2"), dir / "private.ini"));
  EXPECT_TRUE(plat::WritePrivateProfileString("S", "K", std::string("2"), dir / "shared.ini"));
  const int made = g_umaskCalls - calls;
  EXPECT_EQ(::umask(old), 027u);
  EXPECT_EQ(made, 0) << "the replacement changed the process's umask";
  EXPECT_EQ(ModeOf(dir / "new.bin"), 0640u);
  EXPECT_EQ(ModeOf(dir / "new.ini"), 0640u);
  // A replaced file keeps its own mode.
  EXPECT_EQ(ModeOf(dir / "private.ini"), 0600u);
  EXPECT_EQ(ModeOf(dir / "shared.ini"), 0666u);
  EXPECT_EQ(Names(dir.str()), (std::set<std::string>{"new.bin", "new.ini", "private.ini", "shared.ini"}));
}

}  // namespace
