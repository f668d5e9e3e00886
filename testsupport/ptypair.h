// Serial line stand-ins for the tests: two pseudo-terminals joined by socat.
// The program under test opens one end (`a`), the test works the other (`b`).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testsupport.h"

namespace ts {

class PtyPair {
 public:
  // Links `a` and `b` are made in `dir` under names starting with `tag`.
  PtyPair(const std::string& dir, const std::string& tag)
      : a_(dir + "/" + tag + "-a"), b_(dir + "/" + tag + "-b") {
    Start();
  }
  ~PtyPair() {
    CloseB();
    if (holdA_ >= 0) ::close(holdA_);
    RemoveStaleLock(a_);
  }

  // The serial port layer locks a port with a file in the system lock
  // folder named after the device path ("LCK.." and the path with "_" for
  // "/"), which stays when the program holding the port was killed. Removes
  // it for `device` once the process it names is gone.
  static void RemoveStaleLock(const std::string& device) {
    std::string name = device;
    for (char& c : name)
      if (c == '/') c = '_';
    for (const char* dir : {"/var/lock", "/run/lock"}) {
      std::string path = std::string(dir) + "/LCK.." + name;
      long pid = 0;
      if (!(std::ifstream(path) >> pid) || pid <= 0) continue;
      if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlink(path.c_str());
    }
  }

  // The far end goes away at once (socat killed): the program's end of the
  // line hangs up.
  void KillFarEnd() {
    if (socat_) socat_->Kill();
    socat_.reset();
    CloseB();
  }
  // A new pair under the same names, as a line that comes back.
  bool StartAgain() {
    KillFarEnd();
    if (holdA_ >= 0) ::close(holdA_);
    holdA_ = -1;
    std::error_code ec;
    fs::remove(a_, ec);
    fs::remove(b_, ec);
    Start();
    return Ready();
  }
  // Process id of the far end's socat.
  qint64 FarEndPid() const { return socat_ ? socat_->Pid() : 0; }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }
  bool Ready() const { return socat_ && fs::exists(a_) && fs::exists(b_); }

  // Opens the test's end raw and non-blocking.
  bool OpenB() {
    if (fdB_ >= 0) return true;
    fdB_ = ::open(b_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fdB_ < 0) return false;
    termios t{};
    ::tcgetattr(fdB_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fdB_, TCSANOW, &t);
    return true;
  }
  void CloseB() {
    if (fdB_ >= 0) ::close(fdB_);
    fdB_ = -1;
  }

  // Writes every byte to the test's end.
  bool Send(const std::string& bytes) {
    if (!OpenB()) return false;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fdB_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{fdB_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      } else if (n < 0 && errno != EINTR) {
        return false;
      }
    }
    ::tcdrain(fdB_);
    return true;
  }

  // Reads from the test's end until `count` bytes came or `ms` passed.
  std::string Receive(size_t count, int ms = 30000) {
    std::string got;
    if (!OpenB()) return got;
    WaitFor(
        [&] {
          char buf[4096];
          ssize_t n;
          while ((n = ::read(fdB_, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
          return got.size() >= count;
        },
        ms);
    return got;
  }

 private:
  void Start() {
    socat_ = std::make_unique<Child>(
        "socat", std::vector<std::string>{"pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_});
    WaitFor([&] { return fs::exists(a_) && fs::exists(b_); }, 10000);
    // Held open (never read) so that socat stays when the program under
    // test closes its end and opens it again.
    if (fs::exists(a_)) holdA_ = ::open(a_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }

  std::string a_, b_;
  std::unique_ptr<Child> socat_;
  int fdB_ = -1;
  int holdA_ = -1;
};

}  // namespace ts
