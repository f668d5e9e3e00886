// The daily story programs of a real nrServer under a shifted, fast clock
// (libfaketime): the stand-in programs log the moment they were started.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <filesystem>

#include "feed_fixture.h"

namespace {

using feedtest::FeedServer;
using feedtest::ServerOptions;

const char* kFakeTimeLib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr int kSpeed = 500;

struct DailyCase {
  const char* name;
  const char* start;  // the server starts at this moment
  int runMinutes;     // and runs this many clock minutes
  int noIndexProcessing;
  // One window [from, to) per expected start, in order; the windows allow
  // for a busy machine (five clock minutes are 0.6 seconds here).
  std::vector<std::pair<std::string, std::string>> purger;
  std::vector<std::pair<std::string, std::string>> tallier;
};

TEST(DailyPrograms, PurgerAndTallierOnceADayPerFeed) {
  if (!std::filesystem::exists(kFakeTimeLib)) GTEST_SKIP() << "faketime is not installed";
  feedtest::App();
  const DailyCase cases[] = {
      {"started at 10:10", "2026-12-16 10:10:00", 55, 0,
       {{"2026-12-16T10:10:00", "2026-12-16T10:25:00"}},
       {{"2026-12-16T10:30:00", "2026-12-16T10:35:00"}}},
      {"started at 10:40", "2026-12-16 10:40:00", 26, 0,
       {{"2026-12-16T11:00:00", "2026-12-16T11:05:00"}},
       {{"2026-12-16T10:40:00", "2026-12-16T10:45:00"}}},
      {"across midnight", "2026-12-16 23:50:00", 46, 0,
       {{"2026-12-17T00:00:00", "2026-12-17T00:05:00"}},
       {{"2026-12-16T23:50:00", "2026-12-16T23:55:00"},
        {"2026-12-17T00:30:00", "2026-12-17T00:35:00"}}},
      {"no index processing", "2026-12-16 10:10:00", 22, 1, {}, {}},
  };
  // The servers run side by side; only the first gets the status port.
  std::vector<std::unique_ptr<FeedServer>> servers;
  std::vector<QElapsedTimer> started;
  for (const auto& c : cases) {
    ServerOptions o;
    o.noIndexProcessing = c.noIndexProcessing;
    o.env = {{"LD_PRELOAD", kFakeTimeLib},
             {"FAKETIME", std::string("@") + c.start + " x" + std::to_string(kSpeed)},
             {"FAKETIME_DONT_RESET", "1"}};
    servers.push_back(std::make_unique<FeedServer>(o));
    started.emplace_back();
    started.back().start();
    ASSERT_TRUE(servers.back()->Start()) << c.name;
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    qint64 runMs = c.runMinutes * 60 * 1000 / kSpeed;
    ts::WaitFor([&] { return started[i].elapsed() > runMs; }, static_cast<int>(runMs) + 1000);
    auto check = [&](const std::string& program,
                     const std::vector<std::pair<std::string, std::string>>& windows) {
      auto log = servers[i]->Log(program);
      ASSERT_EQ(log.size(), windows.size()) << program;
      for (size_t k = 0; k < log.size(); ++k) {
        std::string when = log[k].substr(0, 19);
        EXPECT_GE(when, windows[k].first) << program;
        EXPECT_LT(when, windows[k].second) << program;
        EXPECT_EQ(log[k].substr(20), servers[i]->IniPath()) << program;
      }
    };
    check("Purger", c.purger);
    check("Tallier", c.tallier);
  }
}

}  // namespace
