// Raw stories handed to the real story processor: bursts, stories left in
// the news folder, raw files that cannot be created.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/xattr.h>

#include <algorithm>
#include <regex>

#include "Newsrig_Common_API.h"
#include "StoryHandOff.h"
#include "feed_fixture.h"
#include "process.h"

namespace {

using feedtest::FeedServer;
using feedtest::ServerOptions;
using namespace std::string_literals;
namespace fs = std::filesystem;

class StoryHandOffTest : public ::testing::Test {
 protected:
  // Runs feedtest::App() before every test here, including the parameterised StoryOpenAtStop tests
  // that derive from this fixture.
  void SetUp() override { feedtest::App(); }
};

// Returns -1 while STORIES.IDX cannot be read, for instance before it exists. Waits that compare
// against a story count therefore keep polling rather than matching early.
int32_t IndexCount(const std::string& news) {
  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  if (!ReadStoryIndex(news + "/STORIES.IDX", count, entries)) return -1;
  return count;
}

// Story processors the server has running now.
int RefinersOf(int serverPid) {
  int n = 0;
  std::error_code ec;
  // The error_code keeps a process vanishing mid-scan from throwing. Entries that are not
  // processes read as empty text and fail the ')' test.
  for (auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string stat = ts::ReadFile(e.path().string() + "/stat");
    // State and parent pid are read after the last ')', because the command name inside the
    // parentheses may itself hold spaces or parentheses. Zombies count as already ended.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(Refiner)") == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == serverPid &&
        state != 'Z')
      ++n;
  }
  return n;
}

TEST_F(StoryHandOffTest, BurstOfFiveHundredStoriesIsAllFiled) {
  ServerOptions o;
  o.realRefiner = true;
  o.feedIniExtra = "[TextData]\r\nDiscardFileSize=1\r\n";
  FeedServer server(o);
  ASSERT_TRUE(server.Start());
  const int kStories = 500;
  std::string block;
  // The literal is split after \x01 so that a following letter can never be read as part of the
  // hex escape. Each story is framed by \x01 and \x04.
  for (int n = 0; n < kStories; ++n) block += "\x01" "Story " + std::to_string(n) + "\r\nbody\x04";
  ASSERT_TRUE(server.SendBlock(block));

  // Records the most processors seen running at once across all polls. The check further down
  // bounds it by StoryHandOff::kRunning.
  int most = 0;
  const bool filed = ts::WaitFor(
      [&] {
        most = std::max(most, RefinersOf(server.Pid()));
        return IndexCount(server.News()) == kStories && server.RawFiles().empty();
      },
      840000);
  EXPECT_TRUE(filed) << IndexCount(server.News()) << " filed, " << server.RawFiles().size()
                     << " raw stories left";
  EXPECT_LE(most, static_cast<int>(StoryHandOff::kRunning));
  EXPECT_GE(most, 1);
  size_t headers = 0;
  // One .STR header per filed story is expected.
  for (auto& e : fs::directory_iterator(server.News())) headers += e.path().extension() == ".STR";
  EXPECT_EQ(headers, static_cast<size_t>(kStories));
  EXPECT_EQ(server.Messages().find("Could not"), std::string::npos) << server.Messages();
}

// Three raw stories: left is this feed's (.RA1) and two minutes old; fresh is this feed's but just
// written; otherFeed is old but has extension .RA2. Only left may be filed.
TEST_F(StoryHandOffTest, RawStoryLeftInTheNewsFolderIsFiledAtStartUp) {
  ServerOptions o;
  o.realRefiner = true;
  o.feedIniExtra = "[TextData]\r\nDiscardFileSize=1\r\n";
  FeedServer server(o);
  const std::string left = server.News() + "/NEWA1B2.RA1";
  const std::string fresh = server.News() + "/NEWC3D4.RA1";
  const std::string otherFeed = server.News() + "/NEWE5F6.RA2";
  for (const auto& p : {left, fresh, otherFeed}) ts::WriteFile(p, "Left over story\r\nbody\r\n");
  // Two minutes old, but for the one just written.
  timeval old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
  ASSERT_EQ(::utimes(left.c_str(), old), 0);
  ASSERT_EQ(::utimes(otherFeed.c_str(), old), 0);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ts::WaitFor([&] { return IndexCount(server.News()) == 1 && !fs::exists(left); }, 180000))
      << IndexCount(server.News());
  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  ASSERT_TRUE(ReadStoryIndex(server.News() + "/STORIES.IDX", count, entries));
  // The expected title is built as the index stores it, with FixedText at width 20.
  EXPECT_EQ(entries[0].Title, FixedText("Unknown", 20));
  // A story still young may yet be in someone's hands; another feed's is not ours.
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(otherFeed));
}

// The history window's lines (without their times) in a snapshot of the
// running server taken now.
std::vector<std::string> HistoryNow(FeedServer& server, const std::string& why) {
  server.Request("snapshot " + why);
  if (!ts::WaitFor([&] { return server.Report().find("snapshot-end " + why + "\n") != std::string::npos; }))
    return {};
  const std::string r = server.Report().substr(server.Report().find("snapshot " + why + "\n"));
  // Matches an lblEventhist label with a one-digit index, followed by a dd/dd/dddd dd:dd:dd stamp.
  // The capture is the text after the stamp.
  std::regex stamp(R"(lblEventhist\(\d\) .* text=\d\d/\d\d/\d{4} \d\d:\d\d:\d\d (.*))");
  std::vector<std::string> history;
  for (const auto& l : feedtest::Lines(r.substr(0, r.find("snapshot-end " + why + "\n")))) {
    std::smatch m;
    if (std::regex_search(l, m, stamp)) history.push_back(m[1]);
  }
  return history;
}

// With the news folder renamed away, story files cannot be created. "lost one" and "lost two" form
// one failing run; "kept" succeeds and ends it; "lost three" starts a second run. That gives
// exactly two identical history lines.
TEST_F(StoryHandOffTest, OneHistoryLineForEachRunOfStoryFilesThatCannotBeCreated) {
  FeedServer server;
  ASSERT_TRUE(server.Start());
  const std::string away = server.Root() + "/news-away";
  auto sendStory = [&](const std::string& text) { ASSERT_TRUE(server.SendBlock("\x01" + text + "\x04")); };
  fs::rename(server.News(), away);
  sendStory("lost one");
  sendStory("lost two");
  fs::rename(away, server.News());
  sendStory("kept");
  // Waits for the kept story to reach the processor before the second outage, so a success really
  // lies between the two failing runs.
  ASSERT_TRUE(ts::WaitFor([&] { return server.Log("Refiner").size() == 1; }));
  fs::rename(server.News(), away);
  sendStory("lost three");
  fs::rename(away, server.News());

  const std::string line = "Feed 1 : Could not create a story file in " + server.News();
  EXPECT_EQ(HistoryNow(server, "files"), (std::vector<std::string>{line, line})) << server.Report();
}

// Makes files two minutes old, as left over from an earlier run.
void Age(const std::vector<std::string>& paths) {
  timeval old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
  for (const auto& p : paths) ASSERT_EQ(::utimes(p.c_str(), old), 0) << p;
}

// Messages of the story processor in the unattended message log.
size_t ProcessorMessages(const std::string& log) {
  size_t n = 0;
  // Counts only the header line of each processor message, so a message spread over several lines
  // counts once.
  for (const auto& l : feedtest::Lines(log)) n += l.starts_with("=== Newsrig Story Processor |");
  return n;
}

// How the server stopped in the middle of a story, and whether the news
// folder's file system keeps extended attributes (without them the open
// story is marked by a file beside it).
struct OpenAtStop {
  const char* name;
  // True for a kill with no chance to tidy up; false for a terminate, after which the server must
  // exit with code 0.
  bool kill;
  bool attributes;
};

class StoryOpenAtStop : public StoryHandOffTest, public ::testing::WithParamInterface<OpenAtStop> {};

bool HasOpenAttribute(const std::string& path) {
  // With a null buffer of size 0, getxattr returns the attribute's size, or -1 when it is absent
  // or unsupported.
  return ::getxattr(path.c_str(), StoryHandOff::kOpenAttribute, nullptr, 0) >= 0;
}

std::vector<std::string> MarkFiles(const std::string& news) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(news))
    if (e.path().extension() == ".open") out.push_back(e.path().filename().string());
  return out;
}

TEST_P(StoryOpenAtStop, IsLeftForTheOperatorWhileFinishedOnesAreFiled) {
  const OpenAtStop& p = GetParam();
  ServerOptions o;
  o.realRefiner = true;
  o.feedIniExtra = "[TextData]\r\nDiscardFileSize=1\r\n";
  // The fault shim with NEWSRIG_FAULT_NO_XATTR set is the case where the test expects a .open mark
  // file instead of the attribute.
  if (!p.attributes) {
    o.env["LD_PRELOAD"] = ts::FaultShim();
    o.env["NEWSRIG_FAULT_NO_XATTR"] = "1";
  }
  FeedServer server(o);
  ASSERT_TRUE(server.Start());
  // A whole story is filed, and its mark goes with it.
  ASSERT_TRUE(server.SendBlock("\x01" "WHOLE story\r\nbody\r\n\x04"));
  ASSERT_TRUE(ts::WaitFor([&] { return IndexCount(server.News()) == 1 && server.RawFiles().empty(); }, 180000));
  // Filing the whole story must also remove its mark.
  EXPECT_EQ(MarkFiles(server.News()), std::vector<std::string>{});

  // No closing \x04 is sent, so this story stays open in a raw file.
  ASSERT_TRUE(server.SendBlock("\x01" "PARTIAL story\r\nstill coming"));
  std::string partial;
  // Waits until exactly one raw file exists and already holds the unfinished text; that file is
  // the partial story.
  ASSERT_TRUE(ts::WaitFor([&] {
    auto raw = server.RawFiles();
    if (raw.size() != 1) return false;
    partial = server.News() + "/" + raw[0];
    return ts::ReadFile(partial).find("still coming") != std::string::npos;
  }));
  if (p.attributes) {
    EXPECT_TRUE(HasOpenAttribute(partial));
    EXPECT_EQ(MarkFiles(server.News()), std::vector<std::string>{});
  } else {
    EXPECT_FALSE(HasOpenAttribute(partial));
    EXPECT_EQ(MarkFiles(server.News()), std::vector<std::string>{fs::path(partial).filename().string() + ".open"});
  }
  if (p.kill) {
    server.Server().Kill();
  } else {
    server.Server().Terminate();
    ASSERT_TRUE(server.Server().Wait(60000));
    EXPECT_EQ(server.Server().ExitCode(), 0);
  }
  // The partial story's text is kept so the test can show that neither the restart nor later
  // sweeps change it.
  const std::string text = ts::ReadFile(partial);

  // A finished story left over as well: the sweep that files it passes
  // the partial one by.
  const std::string finished = server.News() + "/NEWA1B2.RA1";
  ts::WriteFile(finished, "Left over story\r\nbody\r\n");
  // Both files are aged, so the sweep sees them as left over. The partial one must still be passed
  // by because of its mark.
  Age({partial, finished});
  // Removing the report lets HistoryNow on the restarted server find only that run's snapshot
  // markers.
  fs::remove(server.Root() + "/report.log");
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ts::WaitFor([&] { return IndexCount(server.News()) == 2 && !fs::exists(finished); }, 180000))
      << IndexCount(server.News());
  // No processors must be left running before the count of two is checked again, so a late filing
  // of the partial story would show.
  ASSERT_TRUE(ts::WaitFor([&] { return RefinersOf(server.Pid()) == 0; }, 180000));
  EXPECT_EQ(IndexCount(server.News()), 2);
  EXPECT_EQ(ts::ReadFile(partial), text);
  EXPECT_EQ(server.Messages().find("Could not"), std::string::npos) << server.Messages();
  // The operator is told of the story left alone, once: the sweeps after
  // the first one say nothing more.
  const std::string said =
      "Feed 1 : Story file open at the last stop is kept and not processed : " + fs::canonical(partial).string();
  auto saidTimes = [&](const std::string& why) {
    const std::vector<std::string> history = HistoryNow(server, why);
    return std::count(history.begin(), history.end(), said);
  };
  EXPECT_EQ(saidTimes("first"), 1) << server.Report();
  server.Request("timer timerSweep");
  // A further sweep adds no second line, so the count stays at one.
  EXPECT_EQ(saidTimes("again"), 1) << server.Report();
  EXPECT_EQ(ts::ReadFile(partial), text);
}

// Covers the four pairs of stop kind and mark kind. The name field becomes each instance's test
// name.
INSTANTIATE_TEST_SUITE_P(StoryHandOffTest, StoryOpenAtStop,
                         ::testing::Values(OpenAtStop{"StoppedMarkedByAttribute", false, true},
                                           OpenAtStop{"KilledMarkedByAttribute", true, true},
                                           OpenAtStop{"StoppedMarkedByFile", false, false},
                                           OpenAtStop{"KilledMarkedByFile", true, false}),
                         [](const ::testing::TestParamInfo<OpenAtStop>& i) { return std::string(i.param.name); });

TEST_F(StoryHandOffTest, FeedWithoutIniDeletesItsRawStoriesWithOneMessageEach) {
  ServerOptions o;
  o.realRefiner = true;
  FeedServer server(o);
  ASSERT_TRUE(server.Start());
  // The feed INI goes while the server runs.
  ASSERT_TRUE(fs::remove(server.IniPath()));
  ASSERT_TRUE(server.SendBlock("\x01" "One\r\nbody\x04"));
  ASSERT_TRUE(server.SendBlock("\x01" "Two\r\nbody\x04"));
  ASSERT_TRUE(ts::WaitFor(
      [&] { return server.RawFiles().empty() && ProcessorMessages(server.Messages()) == 2; }, 180000))
      << server.Messages();
  ASSERT_TRUE(ts::WaitFor([&] { return RefinersOf(server.Pid()) == 0; }, 180000));
  EXPECT_EQ(ProcessorMessages(server.Messages()), 2u) << server.Messages();
  EXPECT_FALSE(fs::exists(server.News() + "/STORIES.IDX"));
}

// The hand-off alone, sweeping every 100 ms, with a processor that keeps
// every story it is given.
TEST_F(StoryHandOffTest, KeptRawStoryIsHandedAgainAfterGrowingPauses) {
  ts::ScratchDir news("handoff");
  // Only the hand-off runs here, on a scratch folder. kept is an aged raw story; open is equally
  // aged but carries its open mark, so it must never be handed.
  const std::string kept = news / "NEWA1B2.RA1";
  const std::string open = news / "NEWC3D4.RA1";
  ts::WriteFile(kept, "kept story\r\n");
  ts::WriteFile(open, "open when the server stopped\r\n");
  ts::WriteFile(StoryHandOff::OpenMarkOf(open), "");
  Age({kept, open});
  QElapsedTimer clock;
  clock.start();
  std::vector<std::pair<std::string, qint64>> handed;
  // Each hand-off's time is recorded, then /bin/true is started. It ends without filing anything,
  // so the raw story stays and is handed again.
  StoryHandOff h(nullptr, [&](const std::string& raw) -> int64_t {
    handed.emplace_back(raw, clock.elapsed());
    return plat::StartProgram("/bin/true", "", 0, 0);
  });
  const int sweep = 100;
  h.SetSweepInterval(sweep);
  h.SetFeed(news.str(), "RA1");
  h.StartSweeping();
  ASSERT_TRUE(ts::WaitFor([&] { return handed.size() >= 5; }, 120000));
  h.Stop();
  for (size_t k = 0; k < handed.size(); ++k) {
    EXPECT_TRUE(handed[k].first.ends_with("NEWA1B2.RA1")) << handed[k].first;
    // Each pause twice the one before, starting at one sweep.
    if (k > 0) {
      // Pause k must be at least sweep << (k-1), less one sweep of slack for timing. For example
      // k=1 needs 0 ms, k=2 needs 100 ms, and k=4 needs 700 ms.
      EXPECT_GE(handed[k].second - handed[k - 1].second, (sweep << (k - 1)) - sweep) << k;
    }
  }
  // The file with the open mark is still there, never handed.
  EXPECT_TRUE(fs::exists(open));
}

}  // namespace
