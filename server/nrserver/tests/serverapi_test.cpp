// In-process: command line, server INI feed sections, history lines and
// the end of every recording and open file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "FeedSettings.h"
#include "NewsrigServerAPI.h"
#include "filenums.h"
#include "frmHistory.h"
#include "frmNewsrigServer.h"
#include "frmSplash.h"
#include "frmWireFeed.h"
#include "guimain.h"
#include "msgbox.h"
#include "paths.h"
#include "testsupport.h"

namespace {

// Each case sets the raw command text and checks three things. CmdLine always receives the whole
// text upper-cased, even when it is rejected. ServerIni receives the upper-cased name after /P. A
// failure gives exactly one critical box titled with the app title. An empty line keeps the
// default name, words after the name are ignored, and /P needs a blank and then a name.
TEST(CommandLine, ServerIniFromSlashP) {
  struct Case {
    std::string command;
    bool ok;
    std::string ini;
  } cases[] = {
      {"", true, "nrServer.INI"},
      {"/P c:\\conf\\a.ini", true, "C:\\CONF\\A.INI"},
      {"/p /tmp/Mixed/Server.ini", true, "/TMP/MIXED/SERVER.INI"},
      {"  /P   b.ini  extra", true, "B.INI"},
      {"-x /P", false, ""},
      {"/P", false, ""},
      {"/Pa.ini", false, ""},
      {"/P ", false, ""},  // a blank but no name
  };
  // The failure box takes its title from here, which the case loop checks as "NewsrigServer".
  plat::SetAppTitle("NewsrigServer");
  frmNewsrigServer* main = new frmNewsrigServer;
  for (auto& c : cases) {
    // A fresh recorder per case, so one case's box is never counted in the next.
    plat::ScopedRecordingUi ui;
    CommandText = c.command;
    // A marker value, so a passing case shows the name that TakeCommandLine itself stored.
    ServerIni = "unchanged";
    EXPECT_EQ(main->TakeCommandLine(), c.ok) << c.command;
    EXPECT_EQ(CmdLine, plat::UpperCase(c.command));
    if (c.ok) {
      EXPECT_EQ(ServerIni, c.ini) << c.command;
      EXPECT_TRUE(ui.messages.empty());
    } else {
      ASSERT_EQ(ui.messages.size(), 1u) << c.command;
      EXPECT_EQ(ui.messages[0].text,
                "Invalid .INI file in command line\nCorrect form : nrserver[.exe] [IniFileName]");
      EXPECT_EQ(ui.messages[0].style, plat::vbCritical);
      EXPECT_EQ(ui.messages[0].title, "NewsrigServer");
    }
  }
  delete main;
}

// Each test reads its server INI from its own scratch folder through NEWSRIG_INI_DIR, starts from
// an empty feed table and uses the bare INI name.
class FeedsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NEWSRIG_INI_DIR", dir.str().c_str(), 1);
    plat::SetAppTitle("NewsrigServer");
    for (auto& f : Feeds) f = FeedSettings{};
    ServerIni = "nrServer.INI";
  }
  // Feed windows are unloaded and pending deferred deletes are delivered, so no window from one
  // test is still in FeedForms or alive in the next.
  void TearDown() override {
    for (auto& f : FeedForms)
      if (f) f->Unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  ts::ScratchDir dir{"api"};
};

// Feeds 1 and 2 have a news folder and get windows. Feed 3 only names a file, and feed 4 has no
// section at all. FeedCount counts just the two with folders.
TEST_F(FeedsTest, ServerIniValuesGoIntoTheFeedTable) {
  ts::WriteFile(dir / "one/newsrig.ini", "[General]\r\nName=One\r\n");
  ts::WriteFile(dir / "two/cfg.ini", "[General]\r\nName=Two\r\n");
  ts::WriteFile(dir / "nrServer.INI",
                "[WireFeed1]\r\nNewsPath=" + dir / "one" +
                    "\r\nSoundCard=2\r\nCapturePort=3\r\nBouncePort=4\r\nNoIndexProcessing=1\r\n"
                    "[WireFeed2]\r\nNewsPath=" + dir / "two" +
                    "\r\nConfigFile=cfg.ini\r\nSoundCard=70000\r\nCapturePort=-40000\r\n"
                    "[WireFeed3]\r\nSoundCard=3\r\nConfigFile=x.ini\r\n");
  plat::ScopedRecordingUi ui;  // ports and sound cards that are not there report it
  EXPECT_EQ(StartWireFeeds(), 0);
  EXPECT_EQ(FeedCount, 2);
  EXPECT_EQ(Feeds[1].SoundCard, 2);
  EXPECT_EQ(Feeds[1].CapturePort, 3);
  EXPECT_EQ(Feeds[1].BouncePort, 4);
  EXPECT_EQ(Feeds[1].NoIndexProcessing, 1);
  EXPECT_EQ(Feeds[2].ConfigFile, "cfg.ini");
  // 70000 and -40000 do not fit in 16 bits and are clamped to 32767 and -32768.
  EXPECT_EQ(Feeds[2].SoundCard, 32767);   // held at the 16-bit limits
  EXPECT_EQ(Feeds[2].CapturePort, -32768);
  // A feed without news folder: only its path is set, no window, and its
  // other keys are not read.
  EXPECT_EQ(Feeds[3].IniPath, "/x.ini");
  // Feed 3's SoundCard=3 is skipped because it has no news folder.
  EXPECT_EQ(Feeds[3].SoundCard, 0);
  // No section gives the default file name joined to an empty folder.
  EXPECT_EQ(Feeds[4].IniPath, "/newsrig.ini");
  EXPECT_FALSE(plat::IsLoaded(FeedForms[3]));
  ASSERT_TRUE(plat::IsLoaded(FeedForms[2]));
  EXPECT_EQ(FeedForms[2]->Tag(), "2");
  EXPECT_EQ(FeedForms[2]->FeedNumber(), 2);
  EXPECT_EQ(plat::GetText(FeedForms[2]->lblConfigFile), dir / "two" + "/cfg.ini");
  EXPECT_EQ(FeedForms[2]->Caption(), "Newsrig Server : Two");
  // The second window is placed to the right of the first, with a 60-unit gap.
  EXPECT_EQ(FeedForms[2]->Left(), FeedForms[1]->Width() + 60);
  // The feed set up last decides the editable carts (defaults here).
  EXPECT_EQ(EditableFirstCart, 9001);
  // Neither feed INI has an [AudioCapture] section, so the range stays 9001 to 9099.
  EXPECT_EQ(EditableLastCart, 9099);
}

// Feed 1 has no folder, so the chooser asks for one. Cancelling gives -1 without a message box,
// yet feed 2 is still started.
TEST_F(FeedsTest, FeedOneWithoutFolderAfterTheChooserGivesMinusOne) {
  ts::WriteFile(dir / "two/newsrig.ini", "[General]\r\nName=Two\r\n");
  ts::WriteFile(dir / "nrServer.INI", "[WireFeed2]\r\nNewsPath=" + dir / "two" + "\r\n");
  plat::ScopedRecordingUi ui;
  ui.folders.push_back("   ");  // blanks only count as cancelled
  EXPECT_EQ(StartWireFeeds(), -1);
  EXPECT_EQ(ui.chooserTitles, std::vector<std::string>{"Select Primary News Feed Directory"});
  EXPECT_TRUE(ui.messages.empty());
  // Feed 2 was set up all the same; the start-up ends the program after.
  EXPECT_TRUE(plat::IsLoaded(FeedForms[2]));
  // With no feed 1 window before it, feed 2's window starts at the left edge.
  EXPECT_EQ(FeedForms[2]->Left(), 0);
}

// The chooser's answer is trimmed and used as feed 1's folder. The user is told to set the feed
// up, and a new section is appended after the INI's existing text.
TEST_F(FeedsTest, ChosenFolderIsTrimmedAndStored) {
  ts::WriteFile(dir / "news/newsrig.ini", "[General]\r\nName=N\r\n");
  ts::WriteFile(dir / "nrServer.INI", "; server\r\n");
  plat::ScopedRecordingUi ui;
  ui.folders.push_back("  " + dir / "news" + " ");
  EXPECT_EQ(StartWireFeeds(), 0);
  EXPECT_EQ(Feeds[1].IniPath, dir / "news" + "/newsrig.ini");
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "You should now choose Setup Feed 1 from the Settings menu");
  EXPECT_EQ(ui.messages[0].style, plat::vbInformation);
  EXPECT_EQ(ts::ReadFile(dir / "nrServer.INI"),
            "; server\r\n[WireFeed1]\r\nNewsPath=" + dir / "news" + "\r\n");
}

TEST(History, SixLinesThenTheOldestScrollsOut) {
  frmHistory* h = HistoryWindow();
  for (int i = 1; i <= 8; ++i) {
    AddHistoryLine("line " + std::to_string(i));
    int shown = std::min(i, 6);
    for (int k = 0; k < 6; ++k) {
      std::string text = plat::GetText(h->lblEventhist[k]);
      if (k >= shown) {
        EXPECT_EQ(text, "") << i << " " << k;
        continue;
      }
      int want = i <= 6 ? k + 1 : i - 5 + k;
      std::string tail = "line " + std::to_string(want);
      ASSERT_GE(text.size(), tail.size());
      EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << i << " " << k;
      // Each label is a time stamp followed by the line, so its length must equal the stamp length
      // plus the line length.
      EXPECT_EQ(text.size(), StampText().size() + tail.size());
    }
  }
  // The history window refuses its own close box but closes from code.
  h->close();
  // The close box is ignored, but Unload from code succeeds.
  EXPECT_TRUE(h->IsLoaded());
  EXPECT_TRUE(h->Unload());
}

// The version label is built from the three version macros. Clicking OK unloads and hides the
// splash without running the event loop.
TEST(Splash, OkClosesItAtOnce) {
  auto* splash = new frmSplash;
  splash->Show();
  EXPECT_EQ(plat::GetText(splash->lblVersion),
            "Version " + std::to_string(NEWSRIG_VERSION_MAJOR) + "." +
                std::to_string(NEWSRIG_VERSION_MINOR) + "." + std::to_string(NEWSRIG_VERSION_PATCH));
  EXPECT_EQ(plat::GetText(splash->cmdOK), "OK");
  splash->cmdOK->click();
  EXPECT_FALSE(splash->IsLoaded());
  EXPECT_FALSE(splash->Visible());
}

// FeedForm makes a missing window for feeds 1 to 4, loaded but hidden and with an empty tag, and
// returns the same one later. Numbers 0 and 5 give nullptr.
TEST(FeedWindows, OneUsedBeforeItExistsIsMadeHidden) {
  ASSERT_FALSE(plat::IsLoaded(FeedForms[4]));
  frmWireFeed* w = FeedForm(4);
  ASSERT_TRUE(plat::IsLoaded(w));
  EXPECT_FALSE(w->Visible());
  EXPECT_EQ(w->Tag(), "");
  EXPECT_EQ(FeedForm(4), w);
  EXPECT_EQ(FeedForm(0), nullptr);
  EXPECT_EQ(FeedForm(5), nullptr);
  // Unloaded, so later tests start with window 4 not loaded.
  w->Unload();
}

TEST(Recordings, StopAllRecordingsClosesEveryOpenFile) {
  ts::ScratchDir dir("files");
  int16_t a = plat::FreeFile();
  ASSERT_EQ(plat::FileOpen(a, dir / "a.RA1", plat::OpenMode::Output), 0);
  // Taken while file a is open, so it is a different number.
  int16_t b = plat::FreeFile();
  ASSERT_EQ(plat::FileOpen(b, dir / "Carts1.lst", plat::OpenMode::Random, 300), 0);
  // One output file and one random-access file of 300-byte records; both must be closed.
  StopAllRecordings();
  EXPECT_FALSE(plat::FileIsOpen(a));
  EXPECT_FALSE(plat::FileIsOpen(b));
}

}  // namespace
