// A fixture feed and raw stories filed in-process give byte-exact files.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>

#include "FeedSettings.h"
#include "Newsrig_Common_API.h"
#include "clock.h"
#include "frmStoryProcessor.h"
#include "msgbox.h"
#include "guiapp.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

QApplication& App() {
  static QApplication* app = &ts::GuiApp();
  return *app;
}

std::string Fixture(const std::string& name) {
  return ts::SourceDir() + "/server/refiner/tests/fixtures/golden/" + name;
}

// Compares a produced file with its golden copy; NEWSRIG_REGEN_GOLDEN=1
// writes the golden copy instead.
void ExpectGolden(const std::string& produced, const std::string& golden) {
  if (std::getenv("NEWSRIG_REGEN_GOLDEN")) {
    ts::WriteFile(Fixture(golden), ts::ReadFile(produced));
    return;
  }
  ASSERT_TRUE(fs::exists(produced)) << produced;
  EXPECT_EQ(ts::ReadFile(produced), ts::ReadFile(Fixture(golden))) << golden;
}

TEST(RefinerGolden, FixtureStoriesGiveExactFiles) {
  App();
  plat::ScopedRecordingUi ui;
  ts::ScratchDir news("golden");
  for (auto f : {"newsrig.ini", "HiLight.wrd", "story.RA1", "plain.RA1"})
    fs::copy_file(Fixture(f), news.path() / f);
  // Both stories are filed in the same second.
  plat::SetClockForTests(plat::DateSerial(2026, 12, 16), 10 * 3600 + 11 * 60 + 12);

  // The feed INI path in other letter case still finds the file.
  for (auto raw : {"story.RA1", "plain.RA1"}) {
    frmStoryProcessor frm;
    EXPECT_FALSE(frm.Load(news.str() + "\\" + raw + "|" + news.str() + "\\NEWSRIG.INI"));
    EXPECT_FALSE(fs::exists(news.path() / raw)) << raw;
  }
  plat::ResetClockForTests();
  EXPECT_TRUE(ui.messages.empty()) << ui.messages[0].text;

  ExpectGolden(news / "202612161011120000.STR", "expected/202612161011120000.STR");
  ExpectGolden(news / "202612161011120000.ORG", "expected/202612161011120000.ORG");
  ExpectGolden(news / "202612161011120001.STR", "expected/202612161011120001.STR");
  ExpectGolden(news / "202612161011120001.ORG", "expected/202612161011120001.ORG");
  ExpectGolden(news / "STORIES.IDX", "expected/STORIES.IDX");

  // An independent reader gets the cleaned, joined text back from the rich
  // text, accented letters and escaped characters included.
  std::string text;
  if (FILE* p = ::popen(("unrtf --nopict --text '" + news / "202612161011120000.ORG" + "' 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    ::pclose(p);
  }
  text = text.substr(text.find("-----------------\n") + 18);
  EXPECT_EQ(text,
            "The fire in the hills above the town spread quickly overnight, officials said on Tuesday. "
            "About 200 homes were evacuated and the owner of the CAF\xC9 in the square, where crews gathered "
            "before dawn, closed the doors early.\n"
            "It was hard.\n"
            "\n"
            "Crews from three counties joined the effort on Wednesday morning as winds picked up again and "
            "{smoke} drifted over C:\\roads into the valley below us\n"
            "x\n"
            "A final line that is long enough to be joined but is the last one here\n");

  // Every index entry carries the checksum of its header.
  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  ASSERT_TRUE(ReadStoryIndex(news / "STORIES.IDX", count, entries));
  ASSERT_EQ(count, 2);
  for (int k = 0; k < 2; ++k) {
    StoryHeader h;
    ASSERT_TRUE(ReadStoryHeader(news.str() + "/20261216101112000" + std::to_string(k) + ".STR", h));
    EXPECT_EQ(entries[k].Checksum, StoryChecksum(h));
    EXPECT_EQ(entries[k].Sequence, k);
  }
}

}  // namespace
