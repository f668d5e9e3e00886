/*
 * Tests RunProgram, StartProgram and WhenProgramEnds by starting the probe child, which writes its
 * arguments, show state, nice value and scheduling policy to a report file named in its
 * environment. The fixture points that report at a fresh scratch folder for each test. A "go" file
 * lets a test hold the child open until the test creates the file. The wait-mode argument decides
 * whether RunProgram returns at once or only after the child ends. The tests check that a wait
 * keeps the caller's timers firing, uses little CPU, shows the hourglass pointer, and leaves no
 * unreaped child behind.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "GeneralFunctions.h"
#include "msgbox.h"
#include "process.h"
#include "guiapp.h"
#include "testsupport.h"

namespace {

// The static makes ts::GuiApp run on the first call only. Every fixture calls this in SetUp, so
// QTimer and the event loop have an application object in any test order.
QApplication* App() {
  static QApplication* app = &ts::GuiApp();
  return app;
}

std::string Probe() { return ts::BinDir() + "/../tests/newsrig_childprobe"; }

// Each line is split at its first '=', so an argument value that contains '=' arrives whole. Lines
// without '=' are dropped and a repeated key keeps its last value. When there is no final newline,
// find gives npos and substr takes the rest of the text, so the last line is still read.
std::map<std::string, std::string> ReadReport(const std::string& path) {
  std::map<std::string, std::string> m;
  std::string all = ts::ReadFile(path);
  size_t start = 0;
  while (start < all.size()) {
    size_t nl = all.find('\n', start);
    std::string line = all.substr(start, nl - start);
    size_t eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return m;
}

class RunProgramTest : public ::testing::Test {
 protected:
  // out_ is set in the process environment, so every child started by the test inherits it. The go
  // and sleep variables are cleared because earlier tests may have left them set.
  void SetUp() override {
    App();
    out_ = dir_ / "report.txt";
    go_ = dir_ / "go";
    ::setenv("NEWSRIG_PROBE_OUT", out_.c_str(), 1);
    ::unsetenv("NEWSRIG_PROBE_GO");
    ::unsetenv("NEWSRIG_PROBE_SLEEP_MS");
  }
  // The go file is written even when no test used it. When childStarted_ is true, a child still
  // waiting is released, and the test waits for its report so no child stays behind once the test
  // ends.
  void TearDown() override {
    // Let a child that still waits go, and wait for its report.
    ts::WriteFile(go_, "");
    if (childStarted_) ts::WaitFor([&] { return std::filesystem::exists(out_); }, 60000);
    ::unsetenv("NEWSRIG_PROBE_OUT");
    ::unsetenv("NEWSRIG_PROBE_GO");
    ::unsetenv("NEWSRIG_PROBE_SLEEP_MS");
    ::unsetenv("NEWSRIG_SHOW_STATE");
  }
  // The probe writes "<out>.part" and renames it only when it is done, so once this is true the
  // report is complete.
  bool Reported() { return std::filesystem::exists(out_); }

  ts::ScratchDir dir_{"runprog"};
  // Collects the messages RunProgram might show; MissingProgramGivesZeroAndNoMessage expects it to
  // stay empty.
  plat::ScopedRecordingUi ui_;
  std::string out_, go_;
  // Tests that start no child set this to false so TearDown does not wait for a report that never
  // comes.
  bool childStarted_ = true;
};

// Each string, with its bars, backslashes, blanks at both ends, quotes and shell characters, must
// reach the child as exactly one argv entry, unchanged (argc 2). Wait mode 9999 returns only after
// the child has ended, so the report can be read right away.
TEST_F(RunProgramTest, ArgumentWithBlanksAndBarArrivesWhole) {
  struct Case {
    std::string args;
  } cases[] = {
      {"C:\\news\\NEW1A2B.RA1|C:\\news\\newsrig.ini"},
      {"/tmp/My Stories/raw story.RA1 | /tmp/My Stories/feed one.ini"},
      {"  leading and trailing blanks  "},
      {"quotes \"inside\" and 'single' ; $HOME `x` *"},
  };
  for (const auto& c : cases) {
    // Removes the previous case's report so a child that failed to start cannot pass on stale
    // data.
    std::filesystem::remove(out_);
    ProcessInformation pi;
    ASSERT_NE(RunProgram(Probe(), c.args, 0, 9999, 0, pi), 0) << c.args;
    auto r = ReadReport(out_);
    EXPECT_EQ(r["argc"], "2") << c.args;
    EXPECT_EQ(r["arg1"], c.args);
    EXPECT_GT(pi.dwProcessId, 0);
  }
}

TEST_F(RunProgramTest, ProgramInFolderWithBlankStarts) {
  std::string folder = dir_ / "Program Files";
  std::filesystem::create_directories(folder);
  std::string copy = folder + "/probe copy";
  std::filesystem::copy_file(Probe(), copy);
  ProcessInformation pi;
  ASSERT_NE(RunProgram(copy, "x|y", 0, 9999, 0, pi), 0);
  EXPECT_EQ(ReadReport(out_)["arg1"], "x|y");
}

TEST_F(RunProgramTest, MissingProgramGivesZeroAndNoMessage) {
  childStarted_ = false;
  // Three programs that cannot run: a file that does not exist, an empty name and a folder. Each
  // must return 0, reset pi.dwProcessId from 77 to 0, show no message and leave the pointer at
  // default.
  for (std::string prog : {dir_ / "NoSuch.exe", std::string(""), dir_.str()}) {
    ProcessInformation pi;
    pi.dwProcessId = 77;
    EXPECT_EQ(RunProgram(prog, "a", 0, -1, 2, pi), 0) << prog;
    EXPECT_EQ(pi.dwProcessId, 0);
  }
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(plat::ScreenMousePointer(), plat::vbDefault);
}

TEST_F(RunProgramTest, WaitModeMinusOneKeepsCallersTimersRunning) {
  // The child ends only once the caller's timer has made the go file.
  ::setenv("NEWSRIG_PROBE_GO", go_.c_str(), 1);
  // The go file is made only on the third tick, so the child cannot end unless timers keep firing
  // during RunProgram. If they stopped, the probe would give up after about 60 s, and ticks would
  // still be below 3.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks == 3) ts::WriteFile(go_, "");
  });
  timer.start(50);
  ProcessInformation pi;
  // Show state 3 reaches the child through NEWSRIG_SHOW_STATE, which the probe echoes as "show".
  ASSERT_NE(RunProgram(Probe(), "edit me.wav", 0, -1, 3, pi), 0);
  timer.stop();
  EXPECT_GE(ticks, 3);
  ASSERT_TRUE(Reported()) << "returned before the program ended";
  auto r = ReadReport(out_);
  EXPECT_EQ(r["arg1"], "edit me.wav");
  EXPECT_EQ(r["show"], "3");
}

// Returns the CPU time used by the calling thread only, in seconds: tv_nsec is divided by 1e9 and
// added to tv_sec.
double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The child sleeps 2500 ms. The wall time of at least 2.0 s proves RunProgram waited. A thread CPU
// time under 0.1 s over that span rules out a busy poll while no event loop runs.
TEST_F(RunProgramTest, WaitModeMinusOneDoesNotSpinOnceTheProgramIsQuitting) {
  ::setenv("NEWSRIG_PROBE_SLEEP_MS", "2500", 1);
  int32_t started = 0;
  bool endedFirst = false;
  double cpu = -1, wall = 0;
  // A zero-delay single shot runs only once exec below has started the loop. exit(0) is requested
  // first, so the wait happens while the application is quitting.
  QTimer::singleShot(0, [&] {
    // The program is quitting: no event loop runs any more.
    QCoreApplication::exit(0);
    const double cpu0 = ThreadCpuSeconds();
    QElapsedTimer t;
    t.start();
    ProcessInformation pi;
    started = RunProgram(Probe(), "q", 0, -1, 0, pi);
    wall = static_cast<double>(t.elapsed()) / 1000.0;
    cpu = ThreadCpuSeconds() - cpu0;
    endedFirst = Reported();
  });
  // Returns after the lambda has finished, because exit was already requested inside it.
  QCoreApplication::exec();
  ASSERT_NE(started, 0);
  EXPECT_TRUE(endedFirst) << "returned before the program ended";
  EXPECT_GE(wall, 2.0);
  // A spinning wait takes whatever share of a core it is given.
  EXPECT_LT(cpu, 0.1) << "CPU " << cpu << " s in " << wall << " s";
}

TEST_F(RunProgramTest, WaitModeNoneAndIdleOnlyReturnWhileChildRuns) {
  // Modes 0 and 5 must both return while the child is still blocked on the go file. Files are
  // removed each round so the first mode's report or go file cannot count for the second.
  for (int16_t mode : {int16_t{0}, int16_t{5}}) {
    std::filesystem::remove(out_);
    std::filesystem::remove(go_);
    ::setenv("NEWSRIG_PROBE_GO", go_.c_str(), 1);
    ProcessInformation pi;
    ASSERT_NE(RunProgram(Probe(), "x", 0, mode, 2, pi), 0);
    // The child cannot have ended: it waits for the go file.
    EXPECT_FALSE(Reported()) << mode;
    ts::WriteFile(go_, "");
    EXPECT_TRUE(ts::WaitFor([&] { return Reported(); }));
    EXPECT_EQ(ReadReport(out_)["show"], "2");
  }
}

// On Linux, /proc/<pid> stays present while an ended child is unreaped. Its disappearance shows
// the exit status was collected, without the test calling wait.
TEST_F(RunProgramTest, ChildNotWaitedForIsReapedAfterItEnds) {
  ProcessInformation pi;
  ASSERT_NE(RunProgram(Probe(), "story.RA1|newsrig.ini", 0, 0, 2, pi), 0);
  ASSERT_GT(pi.dwProcessId, 0);
  ASSERT_TRUE(ts::WaitFor([&] { return Reported(); }));
  // No zombie stays behind while the program runs on.
  const std::string proc = "/proc/" + std::to_string(pi.dwProcessId);
  EXPECT_TRUE(ts::WaitFor([&] { return !std::filesystem::exists(proc); }, 60000));
}

// The child sleeps 300 ms, so a report present at return shows RunProgram waited for the end.
TEST_F(RunProgramTest, WaitMode9999WaitsForTheEnd) {
  ::setenv("NEWSRIG_PROBE_SLEEP_MS", "300", 1);
  ProcessInformation pi;
  ASSERT_NE(RunProgram(Probe(), "t", 0, 9999, 4, pi), 0);
  EXPECT_TRUE(Reported());
  EXPECT_EQ(ReadReport(out_)["show"], "4");
}

// Flags 0x40 must give the child nice 19 and policy SCHED_IDLE. Flags 0 must leave the child at
// the caller's nice and not idle. Show 0 must leave NEWSRIG_SHOW_STATE unset in the child ("-")
// even though this process has it set to 3.
TEST_F(RunProgramTest, IdlePriorityAndShowStateReachTheChild) {
  struct Case {
    int32_t flags, show;
    std::string nice, policy, showSeen;
  } cases[] = {
      {0x40, 4, "19", std::to_string(SCHED_IDLE), "4"},
      {0, 2, "", "", "2"},
      {0, 0, "", "", "-"},
  };
  // Read once before the loop, for the cases whose expected nice is empty.
  const std::string ownNice = std::to_string(::getpriority(PRIO_PROCESS, 0));
  // Our own show state must not leak to the child.
  ::setenv("NEWSRIG_SHOW_STATE", "3", 1);
  for (const auto& c : cases) {
    std::filesystem::remove(out_);
    ProcessInformation pi;
    ASSERT_NE(RunProgram(Probe(), "p", c.flags, 9999, c.show, pi), 0);
    auto r = ReadReport(out_);
    EXPECT_EQ(r["nice"], c.nice.empty() ? ownNice : c.nice) << c.flags;
    if (!c.policy.empty()) EXPECT_EQ(r["policy"], c.policy);
    else EXPECT_NE(r["policy"], std::to_string(SCHED_IDLE));
    EXPECT_EQ(r["show"], c.showSeen);
  }
}

// The 10 ms single shot reads the pointer while RunProgram waits in mode -1 (timers fire during
// it, see above), then releases the child. After return, the pointer must be back to default.
TEST_F(RunProgramTest, HourglassWhileWaitingNormalAfter) {
  ::setenv("NEWSRIG_PROBE_GO", go_.c_str(), 1);
  int seen = -1;
  QTimer::singleShot(10, [&] {
    seen = plat::ScreenMousePointer();
    ts::WriteFile(go_, "");
  });
  ProcessInformation pi;
  ASSERT_NE(RunProgram(Probe(), "x", 0, -1, 0, pi), 0);
  EXPECT_EQ(seen, plat::vbHourglass);
  EXPECT_EQ(plat::ScreenMousePointer(), plat::vbDefault);
}

}  // namespace

namespace {

// A program started without waiting (as the story processor is) and
// watched: its end is reported when it happens, with its exit code, once;
// not to a watcher that is gone by then.
TEST_F(RunProgramTest, EndOfAProgramNotWaitedForIsReportedWhenItHappens) {
  ::setenv("NEWSRIG_PROBE_GO", go_.c_str(), 1);
  ProcessInformation pi;
  // Mode 0 returns while the child still waits on the go file. The callbacks below are therefore
  // registered before it ends.
  ASSERT_NE(RunProgram(Probe(), "story.RA1|feed.ini", 0, 0, 2, pi), 0);
  std::vector<int32_t> ends;
  QObject watcher;
  // Destroyed right after registering, so its callback must never run.
  auto gone = std::make_unique<QObject>();
  bool toGone = false;
  plat::WhenProgramEnds(pi.dwProcessId, &watcher, [&](int32_t code) { ends.push_back(code); });
  plat::WhenProgramEnds(pi.dwProcessId, gone.get(), [&](int32_t) { toGone = true; });
  gone.reset();
  // Nothing while it runs, however many events pass.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(ends.empty());
  ts::WriteFile(go_, "");
  ASSERT_TRUE(ts::WaitFor([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return !ends.empty();
  }, 60000));
  // Exactly one call, with exit code 0. Reading /proc/<pid>/stat is then checked for state Z
  // (ended but unreaped), which must not be found.
  EXPECT_EQ(ends, std::vector<int32_t>{0});
  EXPECT_FALSE(toGone);
  // Taken: no zombie is left behind.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pi.dwProcessId) + "/stat") &&
               ts::ReadFile("/proc/" + std::to_string(pi.dwProcessId) + "/stat").find(") Z") != std::string::npos);
  // A program that has already ended is reported from the next event pass.
  ::unsetenv("NEWSRIG_PROBE_GO");
  std::filesystem::remove(out_);
  const int64_t pid = plat::StartProgram(Probe(), "again", 0, 0);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ts::WaitFor([&] { return Reported(); }, 60000));
  // The stat state after ")" is Z only for an ended, unreaped child. That proves StartProgram did
  // not reap it, and the end happened before the watcher was registered.
  ASSERT_TRUE(ts::WaitFor([&] {
    return ts::ReadFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") != std::string::npos;
  }, 60000));
  ends.clear();
  plat::WhenProgramEnds(pid, &watcher, [&](int32_t code) { ends.push_back(code); });
  ASSERT_TRUE(ts::WaitFor([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return !ends.empty();
  }, 60000));
  EXPECT_EQ(ends, std::vector<int32_t>{0});
}

}  // namespace
