// Helpers shared by the tests: scratch folders, files, child processes, waits.
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ts {

namespace fs = std::filesystem;

// Folder of the built programs and libraries (build/bin).
inline std::string BinDir() { return NEWSRIG_BIN_DIR; }
inline std::string SourceDir() { return NEWSRIG_SOURCE_DIR; }
#ifndef NEWSRIG_SANITIZER_RUNTIME
#define NEWSRIG_SANITIZER_RUNTIME ""
#endif
// Built with the sanitizers (NEWSRIG_SANITIZE).
inline bool SanitizerBuild() { return *NEWSRIG_SANITIZER_RUNTIME != 0; }
// The LD_PRELOAD value that loads `library` into a child program. In a
// sanitizer build the sanitizer runtime comes first, as it must.
inline std::string Preload(const std::string& library) {
  const std::string runtime = NEWSRIG_SANITIZER_RUNTIME;
  return runtime.empty() ? library : runtime + ":" + library;
}
// The LD_PRELOAD value of the library that makes file and sound-device
// faults happen in a child program
// (see testsupport/shims/faultshim.c for its settings).
inline std::string FaultShim() {
  return Preload((std::filesystem::path(NEWSRIG_BIN_DIR).parent_path() / "tests/newsrig_faultshim.so").string());
}

// The test program's QCoreApplication (or the application already made),
// made on first use.
inline QCoreApplication& CoreApp() {
  static int argc = 1;
  static char name[] = "newsrig_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return *app;
}

// A fresh folder under the build's test-tmp, removed at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag = "t") {
    static std::atomic<int> counter{0};
    path_ = fs::path(NEWSRIG_TEST_TMP) /
            (tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    if (!std::getenv("NEWSRIG_KEEP_TEST_TMP")) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

 private:
  fs::path path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Little-endian numbers at byte `at` of stored bytes.
inline uint32_t LE32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
inline uint32_t LE16(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

// The text without its trailing blanks (fixed-width fields).
inline std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Polls `pred` while processing events until it holds or `ms` pass.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    if (QCoreApplication::instance())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  return true;
}

// Keeps a TCP port for this test program until it ends: test programs of
// other runs on the machine (other build trees too) that ask for the same
// port wait here. A server under test listens on a port fixed by its set-up
// (the status port), so two of them must not run at once. The hold is a
// socket name in the abstract namespace: it leaves no file and goes with
// the program however that ends. False when the port stayed taken for `ms`.
inline bool HoldPort(int port, int ms = 120000) {
  static std::set<int> held;
  if (held.count(port)) return true;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string name = "newsrig-test-port-" + std::to_string(port);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  QElapsedTimer t;
  t.start();
  while (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    if (errno != EADDRINUSE || t.elapsed() > ms) {
      ::close(fd);
      return false;
    }
    QThread::msleep(50);
  }
  held.insert(port);  // the socket stays open to the end
  return true;
}

// A child program with extra environment; stdout and stderr are kept.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env = {}) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    if (!e.contains("QT_QPA_PLATFORM")) e.insert("QT_QPA_PLATFORM", "offscreen");
    for (auto& [k, v] : env) e.insert(QString::fromStdString(k), QString::fromStdString(v));
    p_.setProcessEnvironment(e);
    // Ends with the test program even when that is killed (a time-out).
    p_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QStringList a;
    for (auto& s : args) a << QString::fromStdString(s);
    p_.start(QString::fromStdString(program), a);
    p_.waitForStarted(60000);
  }
  ~Child() {
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(5000);
    }
  }
  bool Running() { return p_.state() != QProcess::NotRunning; }
  // Waits for the end; false on time-out.
  bool Wait(int ms = 60000) { return p_.waitForFinished(ms); }
  int ExitCode() const { return p_.exitCode(); }
  void Terminate() { p_.terminate(); }
  void Kill() { p_.kill(); p_.waitForFinished(5000); }
  qint64 Pid() const { return p_.processId(); }
  std::string Output() { return p_.readAllStandardOutput().toStdString() + p_.readAllStandardError().toStdString(); }
  QProcess& process() { return p_; }

 private:
  QProcess p_;
};

// Registers a control library of the program folder (regsvr) in the
// registry file `registry`; false when regsvr failed or did not end.
inline bool RegisterLibrary(const std::string& library, const std::string& registry) {
  Child reg(BinDir() + "/regsvr", {BinDir() + "/" + library}, {{"NEWSRIG_REGISTRY", registry}});
  return reg.Wait(60000) && reg.process().exitStatus() == QProcess::NormalExit && reg.ExitCode() == 0;
}

// User and system CPU seconds a process has used so far (0 when it is gone).
inline double CpuSeconds(qint64 pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace ts
