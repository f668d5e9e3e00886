// Children's ends when the system hands a process number out again, and
// when no process descriptors can be had (the watch asks from time to
// time). Each case runs in a process-number space of its own, where the
// next number can be set, so a number is really given again.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "process.h"
#include "testsupport.h"

namespace {

constexpr int kCannotRun = 77;  // the case could not be set up here

// pidfd_open fails as on a kernel without it, in this process and its
// children.
bool RefuseProcessDescriptors() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 && ::syscall(SYS_pidfd_open, 1, 0) < 0;
}

// Events pass until `done`, or a minute.
bool PassEventsUntil(const std::function<bool()>& done) {
  return ts::WaitFor([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }, 60000);
}

int Fail(const char* what) {
  std::printf("failed: %s\n", what);
  return 1;
}

// A new child is never taken as ended because an earlier child of its
// number was.
int NumberGivenAgain(QObject& watcher) {
  // An earlier child, its end taken and kept (as a look whether it runs
  // does).
  const int64_t earlier = plat::StartProgram("/bin/true", "", 0, 0);
  if (earlier <= 0) return Fail("no first child");
  if (!ts::WaitFor([&] { return !plat::ProgramRunning(earlier); }, 60000)) return Fail("first child runs on");

  // Its number goes to the next child.
  {
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    last << earlier - 1;
    if (!last.flush()) return kCannotRun;
  }
  const int64_t later = plat::StartProgram("/bin/sleep", "60", 0, 0);
  if (later != earlier) return kCannotRun;
  if (!plat::ProgramRunning(later)) return Fail("the new child is said to have ended");
  int32_t code = -2;
  plat::WhenProgramEnds(later, &watcher, [&](int32_t c) { code = c; });
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  if (code != -2) return Fail("the new child's end was reported while it ran");
  ::kill(static_cast<pid_t>(later), SIGKILL);
  if (!PassEventsUntil([&] { return code != -2; })) return Fail("the new child's end was not reported");
  if (code != 128 + SIGKILL) return Fail("the new child's end came with another code");
  std::printf("ok\n");
  return 0;
}

// A child started without waiting (forgotten, as the story processor is)
// and watched: a program started after it has ended, which sends the
// reaper round, leaves its end to the watch.
int ForgottenChildWatched(QObject& watcher) {
  const int64_t story = plat::StartProgram("/bin/sleep", "60", 0, 0);
  if (story <= 0) return Fail("no story child");
  plat::ForgetProgram(story);
  int32_t code = -2;
  plat::WhenProgramEnds(story, &watcher, [&](int32_t c) { code = c; });
  ::kill(static_cast<pid_t>(story), SIGTERM);
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(story), &info, WEXITED | WNOWAIT) != 0) return Fail("no end to wait for");
  const int64_t next = plat::StartProgram("/bin/true", "", 0, 0);
  if (next <= 0) return Fail("no next child");
  plat::ForgetProgram(next);
  if (!PassEventsUntil([&] { return code != -2; })) return Fail("the story child's end was not reported");
  if (code != 128 + SIGTERM) return Fail("the story child's end came without its code");
  std::printf("ok\n");
  return 0;
}

// Runs as the first process of its own number space: case `what`, with or
// without process descriptors.
int Case(const std::string& what, bool polling, int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (polling && !RefuseProcessDescriptors()) return kCannotRun;
  QObject watcher;
  return what == "reused" ? NumberGivenAgain(watcher) : ForgottenChildWatched(watcher);
}

struct NumberCase {
  const char* name;
  const char* what;
  bool polling;
};

class ChildEnds : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ChildEnds, ReportedForTheChildItself) {
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  const NumberCase& k = GetParam();
  ts::CoreApp();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ts::Child c("/usr/bin/unshare", {"--user", "--map-root-user", "--pid", "--fork", "--", self, "--numbers-case",
                                   k.what, k.polling ? "polling" : "descriptors"});
  ASSERT_TRUE(c.Wait(120000));
  const std::string out = c.Output();
  if (c.process().exitStatus() == QProcess::NormalExit && c.ExitCode() == kCannotRun)
    GTEST_SKIP() << "no process-number space of its own here: " << out;
  EXPECT_EQ(c.process().exitStatus(), QProcess::NormalExit) << out;
  EXPECT_EQ(c.ExitCode(), 0) << out;
  EXPECT_NE(out.find("ok\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Watches, ChildEnds,
                         ::testing::Values(NumberCase{"NumberGivenAgain", "reused", false},
                                           NumberCase{"NumberGivenAgainPolling", "reused", true},
                                           NumberCase{"ForgottenAndWatched", "reaper", false},
                                           NumberCase{"ForgottenAndWatchedPolling", "reaper", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--numbers-case")
    return Case(argv[2], std::string(argv[3]) == "polling", argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
