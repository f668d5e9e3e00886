#include "process.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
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

void ReapForgotten() {
  auto& s = Forgotten();
  for (auto it = s.begin(); it != s.end();) {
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

  // Without a priority to lower, the child is spawned without copying this
  // program's memory map: the story processor is started for every story.
  if (!idle) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t spawned = 0;
    int rc = ::posix_spawn(&spawned, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? spawned : 0;
  }

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    ::close(fds[0]);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGCHLD, SIG_DFL);
    // Open files of this program stay here.
    if (fds[1] > 3) ::close_range(3, static_cast<unsigned>(fds[1]) - 1, 0);
    ::close_range(static_cast<unsigned>(fds[1]) + 1, ~0u, 0);
    if (idle) {
      ::setpriority(PRIO_PROCESS, 0, 19);
      struct sched_param sp{};
      sp.sched_priority = 0;
      ::sched_setscheduler(0, SCHED_IDLE, &sp);
    }
    ::execve(path.c_str(), argv.data(), envp.data());
    int err = errno;
    ssize_t w = ::write(fds[1], &err, sizeof err);
    (void)w;
    ::_exit(127);
  }
  ::close(fds[1]);
  int err = 0;
  ssize_t n;
  do {
    n = ::read(fds[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return 0;
  }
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
  Forgotten().insert(static_cast<pid_t>(pid));
  ReapForgotten();
  ScheduleReaper();
}

std::string CommandLineText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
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
