#include "process.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <linux/close_range.h>
#include <signal.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "paths.h"

extern char** environ;

namespace plat {

namespace {

std::set<pid_t>& Forgotten() {
  static std::set<pid_t> s;
  return s;
}

std::map<pid_t, int>& Ended() {
  static std::map<pid_t, int> m;
  return m;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Children whose end a watch without process descriptors asks for from
// time to time, with a mark for each such watch: the reaper leaves them to
// it. A watch whose mark is gone has seen its child's number handed out
// again.
std::map<pid_t, std::set<uint64_t>>& Polled() {
  static std::map<pid_t, std::set<uint64_t>> m;
  return m;
}

bool StillPolled(pid_t pid, uint64_t mark) {
  auto it = Polled().find(pid);
  return it != Polled().end() && it->second.count(mark);
}

void EndPoll(pid_t pid, uint64_t mark) {
  auto it = Polled().find(pid);
  if (it == Polled().end()) return;
  it->second.erase(mark);
  if (it->second.empty()) Polled().erase(it);
}

void ReapForgotten() {
  auto& s = Forgotten();
  for (auto it = s.begin(); it != s.end();) {
    if (Polled().count(*it)) {
      ++it;
      continue;
    }
    int st;
    pid_t r = ::waitpid(*it, &st, WNOHANG);
    if (r == *it || (r < 0 && errno == ECHILD)) it = s.erase(it);
    else ++it;
  }
}

void ScheduleReaper() {
  if (!QCoreApplication::instance() || Forgotten().empty()) return;
  static bool scheduled = false;
  if (scheduled) return;
  scheduled = true;
  QTimer::singleShot(2000, QCoreApplication::instance(), [] {
    scheduled = false;
    ReapForgotten();
    ScheduleReaper();
  });
}

// A child whose end is watched through its process descriptor, which
// becomes readable when the child ends.
struct EndWatch {
  int fd = -1;
  QSocketNotifier* notifier = nullptr;
  bool forgotten = false;  // nobody asks for its exit code later
  std::vector<std::pair<QPointer<QObject>, std::function<void(int32_t)>>> calls;
};

std::map<pid_t, EndWatch>& Watches() {
  static std::map<pid_t, EndWatch> m;
  return m;
}

// The watch out of the table, its descriptor closed: its callers are left
// to be told.
EndWatch Unwatch(std::map<pid_t, EndWatch>::iterator it) {
  EndWatch w = std::move(it->second);
  Watches().erase(it);
  w.notifier->setEnabled(false);
  w.notifier->deleteLater();
  ::close(w.fd);
  return w;
}

// The watched child has ended: it is taken, and whoever asked is told.
void TakeWatched(pid_t pid) {
  auto it = Watches().find(pid);
  if (it == Watches().end()) return;
  EndWatch w = Unwatch(it);
  int32_t code = -1;
  if (auto e = Ended().find(pid); e != Ended().end()) {
    code = e->second;
    if (w.forgotten) Ended().erase(e);
  } else {
    int st;
    pid_t r;
    while ((r = ::waitpid(pid, &st, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == pid) {
      code = ExitCodeOf(st);
      if (!w.forgotten) Ended()[pid] = code;
    }
  }
  for (auto& [context, ended] : w.calls)
    if (context) ended(code);
}

// Watches the child's end; false when its descriptor cannot be had.
bool Watch(pid_t pid) {
  if (Watches().count(pid)) return true;
  if (!QCoreApplication::instance()) return false;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  EndWatch& w = Watches()[pid];
  w.fd = fd;
  w.notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
  QObject::connect(w.notifier, &QSocketNotifier::activated, [pid] { TakeWatched(pid); });
  return true;
}

// A process number the system hands out again belongs to the new child
// from then on: nothing kept of an earlier child of that number stays. A
// watch of the earlier child still open (its end not yet seen through the
// event loop) tells its callers what was kept, never the new child's state.
void ForgetEarlierChild(pid_t pid) {
  if (auto it = Watches().find(pid); it != Watches().end()) {
    EndWatch w = Unwatch(it);
    int32_t code = -1;
    if (auto e = Ended().find(pid); e != Ended().end()) code = e->second;
    for (auto& [context, ended] : w.calls)
      if (context) QTimer::singleShot(0, context.data(), [ended = std::move(ended), code] { ended(code); });
  }
  Ended().erase(pid);
  Forgotten().erase(pid);
  Polled().erase(pid);
}

// Waits up to `ms` for the child to end, without taking it.
void WaitForEnd(pid_t pid, int ms) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    ::usleep(static_cast<useconds_t>(ms) * 1000);
    return;
  }
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

std::string FindProgram(const std::string& program) {
  if (HasFolder(program)) return ResolvePath(program);
  const char* pathEnv = std::getenv("PATH");
  std::string paths = pathEnv ? pathEnv : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= paths.size()) {
    size_t colon = paths.find(':', start);
    std::string dir = paths.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + program;
    if (::access(cand.c_str(), X_OK) == 0) return cand;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return program;
}

}  // namespace

int64_t StartProgram(const std::string& program, const std::string& arg, int32_t creationFlags,
                     int32_t showState) {
  ReapForgotten();
  if (program.empty()) return 0;
  const std::string path = FindProgram(program);

  // Everything the child needs is prepared before the fork.
  std::vector<std::string> args{path};
  if (!arg.empty()) args.push_back(arg);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "NEWSRIG_SHOW_STATE=", 19) != 0) env.emplace_back(*e);
  if (showState > 0) env.push_back("NEWSRIG_SHOW_STATE=" + std::to_string(showState));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const bool idle = (creationFlags & kIdlePriorityClass) != 0;

  // The cheapest start there is: the child borrows this program's memory
  // and stack until its exec (no copy of the memory map, no stack of its
  // own to map and unmap, which would interrupt every core this program
  // runs on). Until then it makes system calls only, with every signal
  // blocked so that no handler of this program runs in it.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  volatile int execError = 0;
  const pid_t pid = ::vfork();
  if (pid == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction cur {};
      if (::sigaction(sig, nullptr, &cur) != 0) continue;
      bool caught = !(cur.sa_flags & SA_SIGINFO) ? (cur.sa_handler != SIG_DFL && cur.sa_handler != SIG_IGN)
                                                 : true;
      if (caught || sig == SIGPIPE || sig == SIGCHLD) ::sigaction(sig, &dfl, nullptr);
    }
    // Open files of this program stay here.
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    if (idle) {
      ::setpriority(PRIO_PROCESS, 0, 19);
      struct sched_param sp {};
      sp.sched_priority = 0;
      ::sched_setscheduler(0, SCHED_IDLE, &sp);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), argv.data(), envp.data());
    execError = errno ? errno : ENOEXEC;
    ::_exit(127);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return 0;
  if (execError != 0) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return 0;
  }
  ForgetEarlierChild(pid);
  return pid;
}

bool ProgramRunning(int64_t pid) {
  if (pid <= 0) return false;
  if (Ended().count(static_cast<pid_t>(pid))) return false;
  int st;
  pid_t r = ::waitpid(static_cast<pid_t>(pid), &st, WNOHANG);
  if (r == 0) return true;
  if (r > 0) Ended()[static_cast<pid_t>(pid)] = ExitCodeOf(st);
  return false;
}

int32_t WaitForProgram(int64_t pid, bool processEvents, int32_t pollMs) {
  if (pid <= 0) return -1;
  const auto p = static_cast<pid_t>(pid);
  for (;;) {
    if (auto it = Ended().find(p); it != Ended().end()) {
      int code = it->second;
      Ended().erase(it);
      return code;
    }
    int st;
    pid_t r = ::waitpid(p, &st, (processEvents ? WNOHANG : 0));
    if (r == p) return ExitCodeOf(st);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    bool polled = false;
    if (processEvents && QCoreApplication::instance()) {
      QEventLoop loop;
      QTimer::singleShot(pollMs, &loop, [&] {
        polled = true;
        loop.quit();
      });
      loop.exec();
    }
    // Once the program is quitting an event loop returns at once: wait
    // without events rather than spin.
    if (!polled) WaitForEnd(p, pollMs);
  }
}

void ForgetProgram(int64_t pid) {
  if (pid <= 0) return;
  Ended().erase(static_cast<pid_t>(pid));
  if (Watch(static_cast<pid_t>(pid))) {
    Watches()[static_cast<pid_t>(pid)].forgotten = true;
    return;
  }
  // Taken at the next start of a program or by the reaper's next round.
  Forgotten().insert(static_cast<pid_t>(pid));
  ScheduleReaper();
}

void WhenProgramEnds(int64_t pid, QObject* context, std::function<void(int32_t)> ended) {
  if (pid <= 0 || !context) return;
  const auto p = static_cast<pid_t>(pid);
  QPointer<QObject> ctx(context);
  auto later = [&](int32_t code) {
    QTimer::singleShot(0, context, [ended = std::move(ended), code] { ended(code); });
  };
  if (auto e = Ended().find(p); e != Ended().end()) {
    const int32_t code = e->second;
    Ended().erase(e);
    later(code);
    return;
  }
  if (Watch(p)) {
    Watches()[p].calls.emplace_back(ctx, std::move(ended));
    return;
  }
  // No process descriptors here: ask now and then, the reaper of forgotten
  // children leaving this one to the asking.
  if (!ProgramRunning(pid)) {
    later(WaitForProgram(pid, false));
    return;
  }
  static uint64_t marks = 0;
  const uint64_t mark = ++marks;
  Polled()[p].insert(mark);
  auto* ask = new QTimer(context);
  ask->setInterval(250);
  QObject::connect(ask, &QTimer::timeout, context, [ask, p, mark, ended = std::move(ended)] {
    // The number handed to a new child meanwhile: this one has ended.
    const bool same = StillPolled(p, mark);
    if (same && ProgramRunning(p)) return;
    ask->stop();
    ask->deleteLater();
    EndPoll(p, mark);
    ended(same ? WaitForProgram(p, false) : -1);
  });
  // The context gone first: the child goes back to the reaper.
  QObject::connect(ask, &QObject::destroyed, [p, mark] { EndPoll(p, mark); });
  ask->start();
}

std::string CommandLineText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

bool AsksForUsage(const std::string& argument) {
  return argument == "--help" || argument == "-h" || argument == "-?" || argument == "/?";
}

bool Unattended() {
  const char* f = std::getenv("NEWSRIG_UNATTENDED");
  return f && *f;
}

void PrintUsage(const std::string& line) { std::fprintf(stderr, "Usage: %s\n", line.c_str()); }

namespace {
QtMessageHandler g_nextHandler = nullptr;

void FilterNotices(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && text == QLatin1String("This plugin does not support propagateSizeHints()")) return;
  if (g_nextHandler) g_nextHandler(type, context, text);
}
}  // namespace

void QuietPlatformNotices() {
  static const bool installed = [] {
    g_nextHandler = qInstallMessageHandler(FilterNotices);
    return true;
  }();
  (void)installed;
}

int32_t StartupShowState() {
  static const int32_t state = [] {
    const char* s = std::getenv("NEWSRIG_SHOW_STATE");
    return s ? std::atoi(s) : 0;
  }();
  return state;
}

void ApplyStartupShowState(QWidget* window) {
  static bool used = false;
  if (!window) return;
  const int32_t state = used ? 0 : StartupShowState();
  used = true;
  switch (state) {
    case kShowMinimized: window->showMinimized(); break;
    case kShowMaximized: window->showMaximized(); break;
    case kShowNoActivate:
      window->setAttribute(Qt::WA_ShowWithoutActivating, true);
      window->show();
      break;
    default: window->show(); break;
  }
}

}  // namespace plat
