// A private X server (Xvfb) for one test, and xdotool to drive it. The
// display number comes from Xvfb itself (-displayfd), so tests running at
// the same time never share one.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport.h"

namespace ts {

class XServer {
 public:
  XServer() {
    if (!Available()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(fds[0]);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 30000) > 0) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  static bool Available() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }
  static bool XdotoolAvailable() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }
  bool Ok() const { return !display_.empty(); }
  const std::string& Display() const { return display_; }

  // Runs xdotool on this display; its output.
  std::string Xdotool(const std::vector<std::string>& args) {
    Child c("xdotool", args, {{"DISPLAY", display_}});
    c.Wait(20000);
    return c.Output();
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace ts
