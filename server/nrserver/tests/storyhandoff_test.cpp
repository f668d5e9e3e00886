// Raw stories handed to the real story processor: bursts, stories left in
// the news folder, raw files that cannot be created.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <regex>

#include "Newsrig_Common_API.h"
#include "StoryHandOff.h"
#include "feed_fixture.h"

namespace {

using feedtest::FeedServer;
using feedtest::ServerOptions;
using namespace std::string_literals;
namespace fs = std::filesystem;

class StoryHandOffTest : public ::testing::Test {
 protected:
  void SetUp() override { feedtest::App(); }
};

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
  for (auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string stat = ts::ReadFile(e.path().string() + "/stat");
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
  for (int n = 0; n < kStories; ++n) block += "\x01" "Story " + std::to_string(n) + "\r\nbody\x04";
  ASSERT_TRUE(server.SendBlock(block));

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
  for (auto& e : fs::directory_iterator(server.News())) headers += e.path().extension() == ".STR";
  EXPECT_EQ(headers, static_cast<size_t>(kStories));
  EXPECT_EQ(server.Messages().find("Could not"), std::string::npos) << server.Messages();
}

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
  EXPECT_EQ(entries[0].Title, FixedText("Unknown", 20));
  // A story still young may yet be in someone's hands; another feed's is not ours.
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(otherFeed));
}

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
  ASSERT_TRUE(ts::WaitFor([&] { return server.Log("Refiner").size() == 1; }));
  fs::rename(server.News(), away);
  sendStory("lost three");
  fs::rename(away, server.News());

  server.Request("snapshot files");
  ASSERT_TRUE(ts::WaitFor([&] { return server.Report().find("snapshot-end files\n") != std::string::npos; }));
  std::string r = server.Report().substr(server.Report().find("snapshot files"));
  std::regex stamp(R"(lblEventhist\(\d\) .* text=\d\d/\d\d/\d{4} \d\d:\d\d:\d\d (.*))");
  std::vector<std::string> history;
  for (const auto& l : feedtest::Lines(r)) {
    std::smatch m;
    if (std::regex_search(l, m, stamp)) history.push_back(m[1]);
  }
  const std::string line = "Feed 1 : Could not create a story file in " + server.News();
  EXPECT_EQ(history, (std::vector<std::string>{line, line})) << r;
}

}  // namespace
