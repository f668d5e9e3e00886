// Refiner as a real program: its command line, and many at once on one
// news folder.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <set>

#include "Newsrig_Common_API.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "program_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

std::string Refiner() { return ts::BinDir() + "/Refiner"; }

const char* kIni =
    "[Categories]\r\nCode1=NW\r\nUnknownCategory=4\r\n"
    "[TextData]\r\nDiscardFileSize=20\r\nTitleLineNumber=1\r\n";

std::string StoryText(int n) {
  return "Story number " + std::to_string(n) + " title line\r\n" +
         "A body line of story " + std::to_string(n) + " that is long enough to be joined with\r\n" +
         "the next one.\r\n";
}

class RefinerProgram : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
  std::map<std::string, std::string> Env() { return {{"NEWSRIG_UNATTENDED", log}}; }
  ts::ScratchDir dir{"refprog"};
  std::string log = dir / "messages.log";
};

TEST_F(RefinerProgram, OneArgumentWithBlanksAndBar) {
  const std::string news = dir / "news folder";
  ts::WriteFile(news + "/newsrig.ini", kIni);
  ts::WriteFile(news + "/NEW 1.RA1", StoryText(1));
  ts::Child c(Refiner(), {news + "/NEW 1.RA1|" + news + "/newsrig.ini"}, Env());
  ASSERT_TRUE(c.Wait());
  EXPECT_FALSE(fs::exists(news + "/NEW 1.RA1"));
  EXPECT_FALSE(fs::exists(log)) << ts::ReadFile(log);
  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  ASSERT_TRUE(ReadStoryIndex(news + "/STORIES.IDX", count, entries));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(entries[0].Title, "Story number 1 title");
}

TEST_F(RefinerProgram, EmptyIniPathKeepsRawAndReports) {
  const std::string news = dir / "news";
  ts::WriteFile(news + "/newsrig.ini", kIni);
  ts::WriteFile(news + "/NEW1.RA1", StoryText(1));
  ts::Child c(Refiner(), {news + "/NEW1.RA1|"}, Env());
  ASSERT_TRUE(c.Wait());
  EXPECT_TRUE(fs::exists(news + "/NEW1.RA1"));
  EXPECT_NE(ts::ReadFile(log).find("Could not store story: " + news + "/NEW1.RA1 , error: "),
            std::string::npos)
      << ts::ReadFile(log);
  EXPECT_FALSE(fs::exists(news + "/STORIES.IDX"));
}

TEST_F(RefinerProgram, TwoHundredAtOnce) {
  const int kStories = 200;
  const std::string news = dir / "news";
  ts::WriteFile(news + "/newsrig.ini", kIni);
  for (int n = 0; n < kStories; ++n) ts::WriteFile(news + "/S" + std::to_string(n) + ".RA1", StoryText(n));

  // All of them read the same clock, so they compete for the names of one
  // second.
  auto env = Env();
  env["NEWSRIG_TEST_CLOCK"] = "2026-12-16 10:11:12";
  std::vector<std::unique_ptr<ts::Child>> kids;
  for (int n = 0; n < kStories; ++n)
    kids.push_back(std::make_unique<ts::Child>(
        Refiner(), std::vector<std::string>{news + "/S" + std::to_string(n) + ".RA1|" + news + "/newsrig.ini"},
        env));
  for (auto& k : kids) ASSERT_TRUE(k->Wait(120000));

  EXPECT_FALSE(fs::exists(log)) << ts::ReadFile(log);
  std::set<std::string> headers, texts;
  for (auto& e : fs::directory_iterator(news)) {
    std::string name = e.path().filename().string();
    EXPECT_NE(e.path().extension(), ".RA1") << "raw story left: " << name;
    if (e.path().extension() == ".STR") headers.insert(e.path().stem().string());
    if (e.path().extension() == ".ORG") texts.insert(ts::ReadFile(e.path().string()));
  }
  EXPECT_EQ(headers.size(), static_cast<size_t>(kStories));
  EXPECT_EQ(texts.size(), static_cast<size_t>(kStories));  // every story's own text

  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  ASSERT_TRUE(ReadStoryIndex(news + "/STORIES.IDX", count, entries));
  EXPECT_EQ(count, kStories);
  EXPECT_EQ(fs::file_size(news + "/STORIES.IDX"), static_cast<uintmax_t>(kStories + 1) * kStoryIndexEntrySize);
  ASSERT_EQ(entries.size(), static_cast<size_t>(kStories));

  // One entry per header, each with the header's checksum.
  std::set<std::string> indexed;
  for (const auto& e : entries) {
    std::string match;
    for (const auto& h : headers) {
      double date = 0;
      int16_t seq = 0;
      ASSERT_EQ(ParseStoryFileName(h, date, seq), 0);
      if (date == e.StoryDate && seq == e.Sequence) match = h;
    }
    ASSERT_FALSE(match.empty()) << "entry without a header";
    EXPECT_TRUE(indexed.insert(match).second) << "two entries for " << match;
    StoryHeader header;
    ASSERT_TRUE(ReadStoryHeader(news + "/" + match + ".STR", header));
    EXPECT_EQ(e.Checksum, StoryChecksum(header)) << match;
    EXPECT_EQ(e.Title, FixedText(header.Title, 30).substr(0, 20));
  }
}

}  // namespace
