// The real nrServer on a private X display: the operator presses "Learn" in
// the feed set-up dialog, and while the ten-second measurement reads the
// feed's FIFO-fed capture a whole story comes in on the feed's serial port.
// The story is cut and handed over at once, and the real story processor
// files it in the feed's story store.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "Newsrig_Common_API.h"
#include "privatexvfb.h"
#include "ptypair.h"
#include "reportlines.h"
#include "serverrig.h"
#include "wavein.h"

namespace {

namespace fs = std::filesystem;
using Snapshot = std::map<std::string, ts::ReportLine>;

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "learnstory_x11_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return *app;
}

class LearnStoryOnX : public ::testing::Test {
 protected:
  std::string Report() { return ts::ReadFile(rig.dir / "report.txt"); }

  // The control lines of a fresh snapshot, by "<form> <name>"; empty when
  // the server did not answer.
  Snapshot Snap() {
    const std::string why = "learn" + std::to_string(snaps_++);
    rig.Request("snapshot " + why);
    if (!ts::WaitFor([&] { return Report().find("snapshot-end " + why + "\n") != std::string::npos; }, 60000))
      return {};
    return ts::SnapshotLines(Report(), why);
  }
  // Snapshots until one satisfies `pred`; that one, or empty.
  Snapshot SnapUntil(const std::function<bool(Snapshot&)>& pred, int ms = 60000) {
    Snapshot s;
    if (ts::WaitFor([&] { return pred(s = Snap()); }, ms)) return s;
    return {};
  }
  void Click(const ts::ReportLine& r) { x.Click(r.CentreX(), r.CentreY()); }

  static ts::ReportLine& LearnButton(Snapshot& s) { return s["frmWireFeedSetup cmdLearnThreshold"]; }
  static bool Measuring(Snapshot& s) {
    return LearnButton(s)["text"].rfind("Learning: ", 0) == 0 && LearnButton(s)["enabled"] == "0";
  }
  static bool Idle(Snapshot& s) { return LearnButton(s)["text"] == "Learn" && LearnButton(s)["enabled"] == "1"; }
  static int SecondsLeft(Snapshot& s) { return std::stoi(LearnButton(s)["text"].substr(10)); }

  // The story files of the feed's news folder with this extension.
  std::vector<std::string> Files(const std::string& extension) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(rig.dir / "news1", ec))
      if (e.path().extension() == extension) out.push_back(e.path().string());
    return out;
  }

  ts::PrivateXvfb x;
  ts::ServerRig rig{"learn-story-x"};
  int snaps_ = 0;
};

TEST_F(LearnStoryOnX, StoryOnTheSerialPortDuringTheMeasurementIsFiled) {
  App();
  if (!ts::PrivateXvfb::Installed()) GTEST_SKIP() << "Xvfb or xdotool missing";
  ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();

  ts::RigFeed& feed = rig.AddFeed(22050, 1);
  feed.capturePort = 1;
  // The story's first line is its title; short lines keep their breaks.
  feed.feedIniExtra = "[TextData]\r\nTitleLineNumber=1\r\n";
  ASSERT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
  ASSERT_GT(feed.soundCard, 0) << "the FIFO PCM is not a wave-input device";
  rig.WriteConfig();
  ts::PtyPair wire(rig.dir.str(), "com1");
  ASSERT_TRUE(wire.Ready());
  rig.extraEnv["NEWSRIG_COM1"] = wire.a();
  rig.extraEnv["NEWSRIG_TEST_REPORT"] = rig.dir / "report.txt";
  rig.extraEnv["DISPLAY"] = x.Display();
  rig.extraEnv["QT_QPA_PLATFORM"] = "xcb";
  // Silence: the capture runs, and no recording starts.
  feed.input->Start({{600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(ts::WaitFor([&] { return Report().find("snapshot-end startup\n") != std::string::npos; }, 180000))
      << rig.Messages();
  ASSERT_TRUE(feed.status.Connect(rig.StatusPort(feed))) << rig.Messages();

  // "&Setup Wirefeeds", then feed 1's Details.
  rig.Request("menu mnuSetupFeeds");
  Snapshot s = SnapUntil([](Snapshot& s) { return s["frmSettings cmdDetails(0)"]["visible"] == "1"; });
  ASSERT_FALSE(s.empty()) << Report();
  Click(s["frmSettings cmdDetails(0)"]);
  ASSERT_TRUE(ts::WaitFor([&] { return Report().find("load frmWireFeedSetup") != std::string::npos; }, 60000));

  // The dialog opens centred on the smaller Settings dialog, kept on the
  // screen; the operator goes from the tab bar (which has the focus) to the
  // "Audio" tab.
  std::string dialog;
  ASSERT_TRUE(ts::WaitFor([&] { return !(dialog = x.FindWindow("Wire Feed Setup : 1")).empty(); }, 60000));
  int dialogX = -1, dialogY = -1;
  ASSERT_TRUE(x.WindowOrigin(dialog, dialogX, dialogY));
  EXPECT_GE(dialogX, 0);
  EXPECT_GE(dialogY, 0);
  x.Xdotool({"windowfocus", "--sync", dialog});
  s = SnapUntil([&](Snapshot& s) {
    if (s["frmWireFeedSetup TabStrip"]["selected"] == "4" && LearnButton(s)["visible"] == "1") return true;
    const int tab = s["frmWireFeedSetup TabStrip"].Int("selected");
    if (tab != 4) x.Xdotool({"key", tab < 4 ? "Right" : "Left"});
    return false;
  });
  ASSERT_FALSE(s.empty()) << "no Audio tab: " << Report();
  ASSERT_TRUE(Idle(s));
  ASSERT_GE(LearnButton(s).Rect(0), 0);
  ASSERT_GE(LearnButton(s).Rect(1), 0);

  // Press Learn, see it measuring, send a story, see it handed over, and see
  // the same measurement still running. A machine so slow that the ten
  // seconds run out first gets another measurement and another story.
  std::vector<std::string> sent;
  bool during = false;
  int before = 0, after = 0;
  for (int round = 1; round <= 4 && !during; ++round) {
    s = SnapUntil([](Snapshot& s) { return Idle(s); });
    ASSERT_FALSE(s.empty()) << Report();
    Click(LearnButton(s));
    s = SnapUntil([](Snapshot& s) { return Measuring(s); });
    ASSERT_FALSE(s.empty()) << "Learn did not start: " << Report() << rig.Messages();
    before = SecondsLeft(s);

    const std::string story = "COUNCIL VOTES ON BUDGET " + std::to_string(round) +
                              "\r\nThe city council met tonight.\r\nIt passed the budget, seven votes to two.";
    sent.push_back(story);
    const size_t handed = sent.size();
    ASSERT_TRUE(wire.Send("\x01" + story + "\x04"));
    int at = -1;
    for (size_t k = 0; k < handed; ++k) {
      at = feed.status.WaitFor("Processed New Story", 60000, false, static_cast<size_t>(at + 1));
      ASSERT_GE(at, 0) << "story " << k + 1 << " not handed over: " << rig.Messages();
    }
    s = Snap();
    ASSERT_FALSE(s.empty());
    during = Measuring(s);
    if (during) after = SecondsLeft(s);
  }
  ASSERT_TRUE(during) << "no measurement outlasted the hand-off of its story";
  EXPECT_LE(after, before);
  EXPECT_GE(after, 1);

  // The measurement ends as usual: silence gives 0.
  s = SnapUntil([](Snapshot& s) { return Idle(s); });
  ASSERT_FALSE(s.empty()) << Report();
  EXPECT_EQ(s["frmWireFeedSetup txtAudioActivationThreshold"]["text"], "0");

  // The story processor files each story: header, text and index entry;
  // no raw story is left.
  ASSERT_TRUE(ts::WaitFor(
      [&] { return Files(".ORG").size() == sent.size() && Files(".RA1").empty(); }, 180000))
      << Files(".ORG").size() << " story texts, " << Files(".RA1").size() << " raw stories; " << rig.Messages();
  std::set<std::string> texts;
  for (const auto& org : Files(".ORG")) texts.insert(ts::ReadFile(org));
  EXPECT_EQ(texts, std::set<std::string>(sent.begin(), sent.end()));
  EXPECT_EQ(Files(".STR").size(), sent.size());
  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  ASSERT_TRUE(ts::WaitFor([&] { return ReadStoryIndex(rig.dir / "news1/STORIES.IDX", count, entries) &&
                                       count == static_cast<int32_t>(sent.size()); },
                          60000));
  std::set<std::string> titles;
  for (const auto& e : entries) titles.insert(e.Title);
  std::set<std::string> expected;
  for (const auto& story : sent) expected.insert(FixedText(story.substr(0, story.find('\r')), 20));
  EXPECT_EQ(titles, expected);
  EXPECT_EQ(rig.Messages().find("Could not"), std::string::npos) << rig.Messages();

  rig.Request("close frmWireFeedSetup");
  rig.Request("close frmSettings");
  rig.Request("close frmNewsrigServer");
  EXPECT_TRUE(rig.server->Wait(60000));
}

}  // namespace
