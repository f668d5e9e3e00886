// The daily story programs of a real nrServer under a clock the test sets
// (libfaketime): the stand-in programs log the time of day they were
// started at, which is the test's clock, however slow the machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

#include "feed_fixture.h"

namespace {

using feedtest::FeedServer;
using feedtest::ServerOptions;

const char* kFakeTimeLib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// A stopped local time of day, read from a file on every call by the server
// and every program it starts; timers keep the machine's own pace.
// libfaketime shares state between a process and its children through a
// semaphore and a shared memory object; unless told of a pair, each server
// makes its own, named after its process id, and leaves it behind when it
// is killed (a later server with that id then fails to start). The pair is
// made here and removed at the end.
class FakeClock {
 public:
  explicit FakeClock(const std::string& start) : file_(dir_ / "clock") {
    static int counter = 0;
    std::string tag = "/newsrig_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    sem_ = tag + "_sem";
    shm_ = tag + "_shm";
    Remove();
    sem_t* s = ::sem_open(sem_.c_str(), O_CREAT | O_EXCL, 0600, 1);
    if (s != SEM_FAILED) ::sem_close(s);
    int fd = ::shm_open(shm_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd >= 0) {
      made_ = s != SEM_FAILED && ::ftruncate(fd, 4096) == 0;
      ::close(fd);
    }
    Set(start);
  }
  ~FakeClock() { Remove(); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  bool Made() const { return made_; }
  // "YYYY-MM-DD hh:mm:ss"; replaced whole, never seen half written.
  void Set(const std::string& when) {
    ts::WriteFile(file_ + ".new", when + "\n");
    std::filesystem::rename(file_ + ".new", file_);
  }
  std::map<std::string, std::string> Env() const {
    return {{"LD_PRELOAD", kFakeTimeLib},
            {"FAKETIME_TIMESTAMP_FILE", file_},
            {"FAKETIME_NO_CACHE", "1"},
            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
            {"FAKETIME_SHARED", sem_ + " " + shm_}};
  }

 private:
  void Remove() {
    ::sem_unlink(sem_.c_str());
    ::shm_unlink(shm_.c_str());
  }
  ts::ScratchDir dir_{"clock"};
  std::string file_, sem_, shm_;
  bool made_ = false;
};

// The clock is set to `when`, the daily timer fires; by then Purger and
// Tallier have been started this many times in all.
struct Step {
  const char* when;
  size_t purgers;
  size_t talliers;
};

struct DailyCase {
  const char* name;
  int noIndexProcessing;
  std::vector<Step> steps;  // the first is the clock at start-up
  std::vector<std::string> purger;  // the clock at each start, in order
  std::vector<std::string> tallier;
};

TEST(DailyPrograms, PurgerAndTallierOnceADayPerFeed) {
  if (!std::filesystem::exists(kFakeTimeLib)) GTEST_SKIP() << "faketime is not installed";
  // Preloaded into a sanitized program, libfaketime hangs it at start.
  if (ts::SanitizerBuild()) GTEST_SKIP() << "libfaketime cannot run in a sanitizer build";
  feedtest::App();
  const DailyCase cases[] = {
      {"started at 10:10", 0,
       {{"2026-12-16 10:10:00", 1, 0},
        {"2026-12-16 10:24:59", 1, 0},
        {"2026-12-16 10:30:00", 1, 0},
        {"2026-12-16 10:30:01", 1, 1},
        {"2026-12-16 11:00:00", 1, 1},
        {"2026-12-16 11:45:00", 1, 1}},
       {"2026-12-16T10:10:00"},
       {"2026-12-16T10:30:01"}},
      {"started at 10:40", 0,
       {{"2026-12-16 10:40:00", 0, 1},
        {"2026-12-16 10:59:59", 0, 1},
        {"2026-12-16 11:00:00", 1, 1},
        {"2026-12-16 11:35:00", 1, 1}},
       {"2026-12-16T11:00:00"},
       {"2026-12-16T10:40:00"}},
      {"started at 10:25", 0,
       {{"2026-12-16 10:25:00", 0, 0},
        {"2026-12-16 10:30:00", 0, 0},
        {"2026-12-16 10:30:01", 0, 1},
        {"2026-12-16 11:24:59", 1, 1}},
       {"2026-12-16T11:24:59"},
       {"2026-12-16T10:30:01"}},
      {"across midnight", 0,
       {{"2026-12-16 23:50:00", 0, 1},
        {"2026-12-16 23:59:59", 0, 1},
        {"2026-12-17 00:00:00", 1, 1},
        {"2026-12-17 00:30:00", 1, 1},
        {"2026-12-17 00:30:01", 1, 2},
        {"2026-12-17 01:10:00", 1, 2}},
       {"2026-12-17T00:00:00"},
       {"2026-12-16T23:50:00", "2026-12-17T00:30:01"}},
      {"no index processing", 1,
       {{"2026-12-16 10:10:00", 0, 0}, {"2026-12-16 10:31:00", 0, 0}},
       {},
       {}},
  };
  // The servers run side by side, step by step; only the first gets the
  // status port.
  std::vector<std::unique_ptr<FeedServer>> servers;
  std::vector<std::unique_ptr<FakeClock>> clocks;
  size_t steps = 0;
  for (const auto& c : cases) {
    clocks.push_back(std::make_unique<FakeClock>(c.steps[0].when));
    ASSERT_TRUE(clocks.back()->Made()) << c.name;
    ServerOptions o;
    o.noIndexProcessing = c.noIndexProcessing;
    o.env = clocks.back()->Env();
    servers.push_back(std::make_unique<FeedServer>(o));
    ASSERT_TRUE(servers.back()->Start()) << c.name << "\n" << servers.back()->Messages();
    steps = std::max(steps, c.steps.size());
  }
  for (size_t k = 0; k < steps; ++k) {
    const std::string tick = "tick " + std::to_string(k);
    for (size_t i = 0; i < servers.size(); ++i) {
      if (k >= cases[i].steps.size()) continue;
      clocks[i]->Set(cases[i].steps[k].when);
      servers[i]->Request("timer timerIndexLogs");
      servers[i]->Request("snapshot " + tick);
    }
    for (size_t i = 0; i < servers.size(); ++i) {
      if (k >= cases[i].steps.size()) continue;
      const Step& s = cases[i].steps[k];
      SCOPED_TRACE(std::string(cases[i].name) + " at " + s.when);
      // Requests are taken in order: the timer has fired at this time.
      ASSERT_TRUE(ts::WaitFor(
          [&] { return servers[i]->Report().find("snapshot " + tick + "\n") != std::string::npos; },
          60000));
      // The programs started log the time before the clock moves on.
      ASSERT_TRUE(ts::WaitFor(
          [&] {
            return servers[i]->Log("Purger").size() >= s.purgers &&
                   servers[i]->Log("Tallier").size() >= s.talliers;
          },
          60000))
          << servers[i]->Log("Purger").size() << " " << servers[i]->Log("Tallier").size();
    }
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto check = [&](const std::string& program, const std::vector<std::string>& expected) {
      std::vector<std::string> when;
      for (const auto& l : servers[i]->Log(program)) {
        when.push_back(l.substr(0, 19));
        EXPECT_EQ(l.substr(20), servers[i]->IniPath()) << program;
      }
      EXPECT_EQ(when, expected) << program;
    };
    check("Purger", cases[i].purger);
    check("Tallier", cases[i].tallier);
  }
}

}  // namespace
