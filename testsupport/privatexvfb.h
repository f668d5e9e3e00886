// A private X display for one test: Xvfb on a display number no other
// server on the machine holds, ended with the test. xdotool drives it.
#pragma once
#include <QProcess>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

namespace ts {

inline bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string candidate = p.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

class PrivateXvfb {
 public:
  PrivateXvfb() {
    if (!Installed()) {
      why_ = "Xvfb or xdotool is not installed";
      return;
    }
    // Its error output and compiled keymaps go to a folder of its own.
    const char* root = std::getenv("NEWSRIG_PRIVATE_ENV");
    folder_ = std::string(root && *root ? root : "/tmp") + "/xvfb-XXXXXX";
    if (!::mkdtemp(folder_.data())) {
      why_ = "no folder for Xvfb: " + std::string(std::strerror(errno));
      folder_.clear();
      return;
    }
    // Display numbers are shared by every test on the machine, even those in
    // a network namespace of their own: Xvfb's lock file in /tmp keeps a
    // number to one server, so a number taken is tried again one higher.
    int number = 100 + static_cast<int>(::getpid() % 800);
    for (int attempt = 0; attempt < 60 && display_.empty(); ++attempt, ++number) {
      if (!Start(number)) break;
    }
    if (display_.empty() && why_.empty()) why_ = "Xvfb found no free display number";
  }
  ~PrivateXvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (!folder_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(folder_, ec);
    }
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // Xvfb and xdotool are there: a test skips only when they are not.
  static bool Installed() { return OnPath("Xvfb") && OnPath("xdotool"); }
  // False when Xvfb or xdotool is missing or did not start.
  bool Available() const { return !display_.empty(); }
  // Why the display is not available, with Xvfb's own error output.
  const std::string& Why() const { return why_; }
  const std::string& Display() const { return display_; }

  // The environment a program under test needs to show its windows here.
  std::map<std::string, std::string> ClientEnv() const {
    return {{"DISPLAY", display_}, {"QT_QPA_PLATFORM", "xcb"}};
  }

  // Runs an X client tool (xdotool, xwininfo, import) on this display; its
  // standard output.
  std::string Run(const std::string& tool, const std::vector<std::string>& args, int* exitCode = nullptr) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display_));
    p.setProcessEnvironment(env);
    QStringList a;
    for (const auto& s : args) a << QString::fromStdString(s);
    p.start(QString::fromStdString(tool), a);
    p.waitForFinished(30000);
    if (exitCode) *exitCode = p.exitCode();
    return p.readAllStandardOutput().toStdString();
  }
  std::string Xdotool(const std::vector<std::string>& args, int* exitCode = nullptr) const {
    return Run("xdotool", args, exitCode);
  }
  // Window ids of the mapped top-level windows from the bottom of the
  // stack to its top.
  std::vector<unsigned long> Stack() const {
    std::vector<unsigned long> ids;
    std::istringstream in(Run("xwininfo", {"-root", "-children"}));
    for (std::string line; std::getline(in, line);) {
      // Child lines are indented: "     0x400007 "name": ..."
      size_t p = line.find_first_not_of(' ');
      if (p == 0 || p == std::string::npos || line.compare(p, 2, "0x") != 0) continue;
      ids.push_back(std::stoul(line.substr(p), nullptr, 16));
    }
    // The tool lists the top of the stack first.
    std::reverse(ids.begin(), ids.end());
    return ids;
  }
  // The first window whose name is exactly `name`, "" when none.
  std::string FindWindow(const std::string& name) const {
    std::string out = Xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"});
    return out.substr(0, out.find('\n'));
  }
  // A window's position on the screen in pixels.
  bool WindowOrigin(const std::string& id, int& x, int& y) const {
    std::string out = Xdotool({"getwindowgeometry", "--shell", id});
    auto value = [&](const std::string& key, int& v) {
      size_t at = out.find(key + "=");
      if (at == std::string::npos) return false;
      v = std::atoi(out.c_str() + at + key.size() + 1);
      return true;
    };
    return value("X", x) && value("Y", y);
  }
  // Waits for a window of that name and gives it the keyboard; its id, ""
  // when it did not show.
  std::string FocusWindow(const std::string& name, int ms = 20000) const {
    std::string id;
    WaitFor([&] { return !(id = FindWindow(name)).empty(); }, ms);
    if (!id.empty()) Xdotool({"windowfocus", "--sync", id});
    return id;
  }
  // Types keys (xdotool key names) into the window with the focus.
  void Keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"key", "--delay", "80"};
    args.insert(args.end(), keys.begin(), keys.end());
    Xdotool(args);
  }
  // Puts `text` on the clipboard of this display: xclip keeps serving it
  // until another program takes the clipboard or the display ends. False
  // when xclip is missing or failed.
  bool SetClipboard(const std::string& text) const {
    if (!OnPath("xclip")) return false;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display_));
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start("xclip", {"-selection", "clipboard", "-i"});
    if (!p.waitForStarted(30000)) return false;
    p.write(text.data(), static_cast<qint64>(text.size()));
    p.closeWriteChannel();
    return p.waitForFinished(30000) && p.exitCode() == 0;
  }
  void Click(int x, int y) const {
    Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    Xdotool({"click", "1"});
  }
  // Clicks `button` at a spot, the pointer moved onto it from beside it: a
  // synced move onto the spot where the pointer already is would wait for a
  // motion that never comes.
  void ClickAt(int x, int y, const char* button = "1") const {
    Xdotool({"mousemove", std::to_string(x + 1), std::to_string(y + 1)});
    Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    Xdotool({"click", button});
  }

 private:
  // Starts Xvfb on display `number` and waits until it takes connections;
  // false when it ended for another reason than a display number in use.
  bool Start(int number) {
    const std::string errors = folder_ + "/errors", keymaps = folder_ + "/xkb";
    ::mkdir(keymaps.c_str(), 0700);
    const std::string display = ":" + std::to_string(number);
    pid_ = ::fork();
    if (pid_ < 0) {
      why_ = "fork: " + std::string(std::strerror(errno));
      return false;
    }
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int devnull = ::open("/dev/null", O_RDWR);
      int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(err >= 0 ? err : devnull, 2);
      // The server writes each keymap it compiles to one machine-wide folder
      // under a name from its display number; where a mount namespace can be
      // made, that folder is this one's own.
      const char* script =
          "k=$1; shift\n"
          "if unshare -m true 2>/dev/null; then\n"
          "  exec unshare -m sh -c 'mount --bind \"$0\" /var/lib/xkb 2>/dev/null; exec \"$@\"' \"$k\" \"$@\"\n"
          "fi\n"
          "exec \"$@\"";
      ::execlp("sh", "sh", "-c", script, "sh", keymaps.c_str(), "Xvfb", display.c_str(), "-screen", "0",
               "1280x1024x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        const std::string said = ReadErrors(errors);
        if (said.find("already active for display") != std::string::npos) return true;  // next number
        why_ = "Xvfb " + display + " ended (status " + std::to_string(status) + "):\n" + said;
        return false;
      }
      // The number is this server's once its lock file names it.
      if (LockHolder(number) == pid_ && Accepts(number)) {
        display_ = display;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why_ = "Xvfb " + display + " took no connection in 60 s:\n" + ReadErrors(errors);
    return false;
  }
  // The server listens on its socket (abstract first, as X clients try).
  static bool Accepts(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    for (bool abstract : {true, false}) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.data(), path.size());
      const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
      const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
      ::close(fd);
      if (ok) return true;
    }
    return false;
  }
  static pid_t LockHolder(int number) {
    std::ifstream in("/tmp/.X" + std::to_string(number) + "-lock");
    long pid = 0;
    return in >> pid ? static_cast<pid_t>(pid) : -1;
  }
  static std::string ReadErrors(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string folder_;
  std::string why_;
};

}  // namespace ts
