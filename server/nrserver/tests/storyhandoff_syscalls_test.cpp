// What the story hand-off asks of the kernel, seen through strace attached
// to the running server: the sweep for left-over raw stories reads no
// folder, and the end of a story processor is noticed, not polled for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <thread>

#include "feed_fixture.h"

namespace {

using feedtest::FeedServer;
using feedtest::ServerOptions;
namespace fs = std::filesystem;

class StoryHandOffSyscallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    feedtest::App();
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  }
};

// strace attached to the server's main thread, logging the calls named.
class Trace {
 public:
  Trace(int pid, const std::string& calls, const std::string& log)
      : log_(log), child_("/usr/bin/strace", {"-p", std::to_string(pid), "-y", "-e", "trace=" + calls, "-o", log}) {}
  bool Attached() {
    return ts::WaitFor([&] {
      out_ += child_.Output();
      return out_.find("attached") != std::string::npos || !child_.Running();
    }) && child_.Running();
  }
  // Lines of the log that hold `text`.
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& l : feedtest::Lines(ts::ReadFile(log_)))
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  std::string Log() const { return ts::ReadFile(log_); }

 private:
  std::string log_, out_;
  ts::Child child_;
};

void MakeOld(const std::string& path) {
  ts::WriteFile(path, "Left over story\r\nbody\r\n");
  timeval old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
  ASSERT_EQ(::utimes(path.c_str(), old), 0);
}

bool Handed(const FeedServer& server, const std::string& rawName) {
  for (const std::string& l : server.Log("Refiner"))
    if (l.find(rawName) != std::string::npos) return true;
  return false;
}

TEST_F(StoryHandOffSyscallsTest, LeftOverRawStoryAmongAHundredThousandStoriesIsFoundWithoutReadingTheFolder) {
  ServerOptions o;
  o.noIndexProcessing = 1;
  FeedServer server(o);
  for (int i = 0; i < 100000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/202612%02d%02d%02d%02d0000", 1 + i / 86400, i / 3600 % 24, i / 60 % 60,
                  i % 60);
    for (const char* ext : {".STR", ".ORG"}) {
      int fd = ::open((server.News() + name + ext).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  ASSERT_TRUE(server.Start());
  Trace trace(server.Pid(), "getdents64", server.Root() + "/getdents.log");
  ASSERT_TRUE(trace.Attached());

  // A first sweep, so whatever the server still had to learn of the folder
  // is behind us; then the sweep that counts.
  MakeOld(server.News() + "/NEWA1B2.RA1");
  server.Request("timer timerSweep");
  ASSERT_TRUE(ts::WaitFor([&] { return Handed(server, "NEWA1B2.RA1"); }, 120000));
  const std::string listing = "getdents64(";
  const std::string ofNews = "<" + server.News() + ">";
  auto listings = [&] {
    size_t n = 0;
    for (const std::string& l : feedtest::Lines(trace.Log()))
      n += l.find(listing) != std::string::npos && l.find(ofNews) != std::string::npos;
    return n;
  };
  const size_t before = listings();

  MakeOld(server.News() + "/NEWC3D4.RA1");
  server.Request("timer timerSweep");
  ASSERT_TRUE(ts::WaitFor([&] { return Handed(server, "NEWC3D4.RA1"); }, 120000));
  EXPECT_EQ(listings(), before) << trace.Log();
}

TEST_F(StoryHandOffSyscallsTest, StoryProcessorsEndIsNoticedWithoutPolling) {
  ServerOptions o;
  o.noIndexProcessing = 1;
  FeedServer server(o);
  // Story processors that run until the test lets them end.
  const std::string bin = server.Root() + "/bin/Refiner";
  const std::string go = server.Root() + "/go";
  ts::WriteFile(bin, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + server.Root() +
                         "/started.log\"\nwhile [ ! -e \"" + go + "\" ]; do sleep 0.05; done\n"
                         "printf '%s\\n' \"$1\" >> \"" + server.Root() + "/Refiner.log\"\n");
  ::chmod(bin.c_str(), 0755);
  ASSERT_TRUE(server.Start());
  Trace trace(server.Pid(), "wait4,waitid", server.Root() + "/waits.log");
  ASSERT_TRUE(trace.Attached());

  const size_t kStories = 5;  // one more than run at once
  std::string block;
  for (size_t n = 0; n < kStories; ++n) block += "\x01Story " + std::to_string(n) + "\r\n\x04";
  ASSERT_TRUE(server.SendBlock(block));
  auto started = [&] { return server.Log("started").size(); };
  ASSERT_TRUE(ts::WaitFor([&] { return started() >= 4; }, 60000));

  // While they run, the server asks nothing about them; a poll every 50 ms
  // would have asked a dozen times or more by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(started(), 4u);
  EXPECT_EQ(trace.Count("wait"), 0u) << trace.Log();

  // Their ends make room for the story waiting, and each is taken once.
  ts::WriteFile(go, "");
  ASSERT_TRUE(ts::WaitFor([&] { return server.Log("Refiner").size() == kStories; }, 60000));
  EXPECT_EQ(started(), kStories);
  ASSERT_TRUE(ts::WaitFor([&] { return trace.Count(" = ") >= kStories; }, 30000)) << trace.Log();
  EXPECT_LE(trace.Count("wait"), kStories + 1) << trace.Log();
  EXPECT_TRUE(server.Running());
}

}  // namespace
