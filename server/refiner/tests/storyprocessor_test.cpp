// The window's start-up and the filing of one story, in-process, with a
// fixed clock and scripted answers.
#include <gtest/gtest.h>

#include <QApplication>

#include "FeedSettings.h"
#include "GeneralConstants.h"
#include "Newsrig_Common_API.h"
#include "clock.h"
#include "frmStoryProcessor.h"
#include "msgbox.h"
#include "guiapp.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// A single QApplication serves every test in the process through the static pointer; the app title
// is set on each call because message boxes carry it.
QApplication& App() {
  static QApplication* app = &ts::GuiApp();
  plat::SetAppTitle(kRefinerTitle);
  return *app;
}

// "NW" and "SP" are read from the first two bytes. Stories shorter than 20 bytes are discarded,
// and unmatched ones get category 2. With no StoryStart, a matched story files no text.
const char* kIni =
    "[Categories]\r\nCode1=NW\r\nCode2=SP\r\nUnknownCategory=2\r\n"
    "[TextData]\r\nDiscardFileSize=20\r\nCategoryStart=1\r\nCategoryLength=2\r\n";

class StoryProcessor : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ts::WriteFile(news / "newsrig.ini", kIni);
    // The fixed clock makes story names predictable: the time is 36672 seconds after midnight, and
    // names are its fourteen timestamp digits followed by a four-digit sequence.
    plat::SetClockForTests(plat::DateSerial(2026, 12, 16), 10 * 3600 + 11 * 60 + 12);
  }
  // Resetting keeps the fixed clock from leaking into later tests.
  void TearDown() override { plat::ResetClockForTests(); }

  // Raw and Ini join with a backslash; the reported messages quote these strings exactly.
  std::string Raw(const std::string& name, const std::string& text) {
    ts::WriteFile(news / name, text);
    return news.str() + "\\" + name;
  }
  std::string Ini() { return news.str() + "\\newsrig.ini"; }
  // Sequence numbers go into the last two digits, so Story(1) is the second story filed under the
  // fixed time.
  std::string Story(int seq, const std::string& ext) {
    char n[64];
    std::snprintf(n, sizeof n, "2026121610111200%02d.%s", seq, ext.c_str());
    return news / n;
  }
  int32_t IndexCount() {
    // Count starts at -1, a value no real index count takes, so an index that was never read fails
    // any comparison with 1 or 2.
    int32_t count = -1;
    std::vector<StoryIndexEntry> e;
    ReadStoryIndex(news / "STORIES.IDX", count, e);
    return count;
  }
  // Every file of the news folder.
  std::set<std::string> Files() {
    std::set<std::string> r;
    for (auto& e : fs::directory_iterator(news.path())) r.insert(e.path().filename().string());
    return r;
  }

  plat::ScopedRecordingUi ui;
  ts::ScratchDir news{"processor"};
  // "XX" matches neither category code, and the text is longer than the 20-byte discard size.
  const std::string longText = "XX A story long enough to be kept as it is.\r\n";
};

// The raw story goes, the text file holds the story without its final CR LF, the header file is
// 512 bytes, and the index counts one story. Load returns false here, as in every case except the
// hand-started run answered No.
TEST_F(StoryProcessor, FiledAndRawDeleted) {
  std::string raw = Raw("A1.RA1", longText);
  frmStoryProcessor frm;
  EXPECT_FALSE(frm.Load(raw + "|" + Ini()));
  EXPECT_TRUE(frm.DeleteAfter);
  EXPECT_FALSE(fs::exists(news / "A1.RA1"));
  EXPECT_EQ(ts::ReadFile(Story(0, "ORG")), "XX A story long enough to be kept as it is.");
  EXPECT_EQ(fs::file_size(Story(0, "STR")), 512u);
  EXPECT_EQ(IndexCount(), 1);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(frm.isVisible());
}

TEST_F(StoryProcessor, WithoutBarTheFolderNewsrigIni) {
  std::string raw = Raw("A1.RA1", longText);
  frmStoryProcessor frm;
  EXPECT_FALSE(frm.Load(raw));
  // With no bar, the INI path is the story's folder plus "/NEWSRIG.INI", and the story is still
  // filed.
  EXPECT_EQ(frm.ConfigFile, news.str() + "/NEWSRIG.INI");
  EXPECT_TRUE(fs::exists(Story(0, "STR")));
  EXPECT_FALSE(fs::exists(news / "A1.RA1"));
}

TEST_F(StoryProcessor, ShortStoryDiscardedAndDeleted) {
  // 19 bytes is below DiscardFileSize 20, so the raw file is deleted and nothing else is written.
  std::string raw = Raw("A1.RA1", std::string(19, 'x'));  // one byte short of 20
  frmStoryProcessor frm;
  EXPECT_FALSE(frm.Load(raw + "|" + Ini()));
  EXPECT_FALSE(fs::exists(news / "A1.RA1"));
  EXPECT_EQ(Files(), (std::set<std::string>{"newsrig.ini"}));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_FALSE(frm.isVisible());  // a discarded story never shows the window
}

TEST_F(StoryProcessor, NotFiledKeepsTheRawStory) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string& raw)> argument;
    std::function<void()> prepare;
    std::string message;  // start of the reported text
  } cases[] = {
      {"text file cannot be written",
       [&](const std::string& raw) { return raw + "|" + Ini(); },
       // A folder in the way of the text file: the name is free (folders do
       // not take names) but the text cannot be saved.
       [&] { fs::create_directory(Story(0, "ORG")); }, "Could not store story: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui.messages.clear();
    std::string raw = Raw("A1.RA1", longText);
    c.prepare();
    frmStoryProcessor frm;
    EXPECT_FALSE(frm.Load(c.argument(raw)));
    EXPECT_TRUE(fs::exists(news / "A1.RA1"));
    ASSERT_EQ(ui.messages.size(), 1u);
    // rfind at position 0 returning 0 checks that the message starts with the expected text.
    EXPECT_EQ(ui.messages[0].text.rfind(c.message, 0), 0u) << ui.messages[0].text;
    EXPECT_EQ(ui.messages[0].title, "Newsrig Story Processor");
    // Nothing half-filed stays behind.
    EXPECT_FALSE(fs::exists(Story(0, "STR")));
    EXPECT_FALSE(fs::exists(news / "STORIES.IDX"));
    fs::remove_all(Story(0, "ORG"));
  }
}

// An empty INI path deletes the raw story silently. A missing or empty INI shows a warning with
// the path and also deletes the raw story; no case files anything.
TEST_F(StoryProcessor, NoFeedIniOrNoIniPathDeletesTheRawStory) {
  ts::WriteFile(news / "empty.ini", "");
  const std::string warning = "Warning : No Newsrig information was found in the specifed news directory: ";
  struct Case {
    std::string name;
    std::string ini;
    std::string message;  // "" for none
  } cases[] = {
      {"empty INI path", "", ""},
      {"missing INI", news.str() + "\\none.ini", warning + news.str() + "\\none.ini"},
      {"empty INI", news.str() + "\\empty.ini", warning + news.str() + "\\empty.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui.messages.clear();
    std::string raw = Raw("A1.RA1", longText);
    frmStoryProcessor frm;
    EXPECT_FALSE(frm.Load(raw + "|" + c.ini));
    EXPECT_FALSE(fs::exists(news / "A1.RA1"));
    if (c.message.empty()) {
      EXPECT_TRUE(ui.messages.empty());
    } else {
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0].text, c.message);
    }
    EXPECT_EQ(Files(), (std::set<std::string>{"newsrig.ini", "empty.ini"}));
  }
}

TEST_F(StoryProcessor, NoFreeNameKeepsTheRawStory) {
  // Fills every sequence from 0000 to 9999 for the fixed time, leaving the processor no free story
  // name.
  for (int n = 0; n <= 9999; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "20261216101112%04d.ORG", n);
    std::ofstream((news.path() / name).string());
  }
  std::string raw = Raw("A1.RA1", longText);
  frmStoryProcessor frm;
  EXPECT_FALSE(frm.Load(raw + "|" + Ini()));
  EXPECT_TRUE(fs::exists(news / "A1.RA1"));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Could not store story: " + raw + " , error: no free story name");
  EXPECT_FALSE(fs::exists(news / "STORIES.IDX"));
}

TEST_F(StoryProcessor, MatchedWithoutStoryStartHasNoText) {
  // "NW" in the first two bytes matches code 1 (1 + 2 = 3 is less than the size). With no
  // StoryStart there is no text, so only the header and index are written.
  std::string raw = Raw("A1.RA1", "NW " + longText);
  frmStoryProcessor frm;
  EXPECT_FALSE(frm.Load(raw + "|" + Ini()));
  EXPECT_TRUE(fs::exists(Story(0, "STR")));
  EXPECT_FALSE(fs::exists(Story(0, "ORG")));
  EXPECT_EQ(IndexCount(), 1);
  StoryHeader h;
  ASSERT_TRUE(ReadStoryHeader(Story(0, "STR"), h));
  EXPECT_EQ(h.Category, 1);
}

// An empty argument makes the processor ask through the scripted choosers, first for the story and
// then for the INI, and ask whether to delete the raw file afterwards. An empty file answer acts
// as cancel.
TEST_F(StoryProcessor, StartedByHand) {
  // Cancel at the story chooser: nothing happens.
  {
    ui.files = {""};
    frmStoryProcessor frm;
    EXPECT_FALSE(frm.Load(""));
    EXPECT_TRUE(ui.messages.empty());
  }
  // Yes to "Delete after processing": filed and deleted.
  {
    std::string raw = Raw("A1.RA1", longText);
    ui.files = {raw, Ini()};
    ui.answers = {plat::vbYes};
    frmStoryProcessor frm;
    EXPECT_FALSE(frm.Load(""));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Delete after processing");
    EXPECT_EQ(ui.messages[0].style, plat::vbYesNo | plat::vbQuestion);
    EXPECT_FALSE(fs::exists(news / "A1.RA1"));
    EXPECT_TRUE(fs::exists(Story(0, "STR")));
  }
  // No: filed, the raw story stays and the window stays open.
  {
    ui.messages.clear();
    std::string raw = Raw("A2.RA1", longText);
    ui.files = {raw, Ini()};
    ui.answers = {plat::vbNo};
    frmStoryProcessor frm;
    EXPECT_TRUE(frm.Load(""));
    EXPECT_TRUE(frm.isVisible());
    EXPECT_TRUE(fs::exists(news / "A2.RA1"));
    // The earlier block filed sequence 00 under the same fixed time, so this story takes 01 and
    // the index counts two.
    EXPECT_TRUE(fs::exists(Story(1, "STR")));
    EXPECT_EQ(IndexCount(), 2);
  }
  // Cancel at the INI chooser: nothing is filed.
  {
    std::string raw = Raw("A3.RA1", longText);
    ui.files = {raw, ""};
    ui.answers = {plat::vbYes};
    frmStoryProcessor frm;
    EXPECT_FALSE(frm.Load(""));
    EXPECT_TRUE(fs::exists(news / "A3.RA1"));
    // Cancelling at the INI chooser files nothing, so the index still counts the two stories filed
    // above.
    EXPECT_EQ(IndexCount(), 2);
  }
}

}  // namespace
