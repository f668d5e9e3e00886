// The real nrServer on a private X display: "Display Cart &Browser" opens
// the browser at the active feed's index cart, the operator clicks and
// types in it, and a recording that ends while it is open redraws its page.
#include <gtest/gtest.h>


#include "privatexvfb.h"
#include "reportlines.h"
#include "serverrig.h"
#include "wavein.h"

namespace {

class BrowserOnX : public ::testing::Test {
 protected:
  // The control lines of the last snapshot `why`, by "<form> <name>".
  std::map<std::string, ts::ReportLine> Snap(const std::string& why) {
    std::string report = rig.dir / "report.txt";
    rig.Request("snapshot " + why);
    EXPECT_TRUE(ts::WaitFor(
        [&] { return ts::ReadFile(report).find("snapshot-end " + why + "\n") != std::string::npos; }, 20000));
    return ts::SnapshotLines(ts::ReadFile(report), why);
  }
  // Waits until a snapshot satisfies `pred`.
  bool SnapUntil(const std::function<bool(std::map<std::string, ts::ReportLine>&)>& pred, int ms = 20000) {
    int k = 0;
    return ts::WaitFor([&] {
      auto s = Snap("wait" + std::to_string(k++));
      return pred(s);
    }, ms);
  }
  static std::string Cell(std::map<std::string, ts::ReportLine>& s, int i) {
    return s["frmCartBrowser CartNameL(" + std::to_string(i) + ")"]["text"];
  }
  static int Back(std::map<std::string, ts::ReportLine>& s, int i) {
    return s["frmCartBrowser CartNameL(" + std::to_string(i) + ")"].Int("back");
  }
  void Click(const ts::ReportLine& r) { x.Click(r.CentreX(), r.CentreY()); }

  ts::PrivateXvfb x;
  ts::ServerRig rig{"browser-x"};
};

TEST_F(BrowserOnX, OpensAtTheIndexCartAndRedrawsAfterARecording) {
  if (!ts::PrivateXvfb::Installed()) GTEST_SKIP() << "no Xvfb or xdotool";
  ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();

  ts::RigFeed& feed = rig.AddFeed(22050, 1);
  feed.audioCapture = "AudioActivationLevel=20\r\nLastRecordedCartNumber=9002\r\n";
  ASSERT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
  ASSERT_GT(feed.soundCard, 0);
  rig.WriteConfig();
  rig.extraEnv["NEWSRIG_TEST_REPORT"] = rig.dir / "report.txt";
  rig.extraEnv["DISPLAY"] = x.Display();
  rig.extraEnv["QT_QPA_PLATFORM"] = "xcb";
  feed.input->Start({{600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(feed.status.Connect(6960 + feed.soundCard)) << rig.Messages();
  ASSERT_TRUE(ts::WaitFor(
      [&] { return ts::ReadFile(rig.dir / "report.txt").find("snapshot-end startup\n") != std::string::npos; },
      30000));

  // Start-up loaded the browser hidden.
  auto s = Snap("startup-state");
  ASSERT_TRUE(s.count("form frmCartBrowser"));
  EXPECT_NE(s["form frmCartBrowser"]["line"].find(" visible=0 "), std::string::npos);

  // The operator clicks into the feed window: it becomes the active feed.
  ts::ReportLine feedLabel = s["frmWireFeed lblConfigFile"];
  ASSERT_FALSE(feedLabel.kind.empty());
  Click(feedLabel);
  rig.Request("menu mnuCartBrowser");
  ASSERT_TRUE(SnapUntil([](auto& s) {
    return s["form frmCartBrowser"]["line"].find(" visible=1 ") != std::string::npos &&
           Cell(s, 1).rfind(" 09000 : ", 0) == 0;
  })) << ts::ReadFile(rig.dir / "report.txt");
  s = Snap("opened");
  EXPECT_NE(s["form frmCartBrowser"]["line"].find("caption=Cart Browser"), std::string::npos);
  EXPECT_NE(s["form frmCartBrowser"]["line"].find("frmCartBrowser[9000]"), std::string::npos);
  EXPECT_EQ(Back(s, 1), 0xC00000);
  EXPECT_EQ(Cell(s, 4).rfind(" 09003 : ", 0), 0u);
  EXPECT_EQ(Cell(s, 4).find_first_not_of(' ', 9), std::string::npos);  // empty so far

  // A click on cell 3 and the Down key select cart 9003 (cell 4).
  Click(s["frmCartBrowser CartNameL(3)"]);
  ASSERT_TRUE(SnapUntil([](auto& s) { return Back(s, 3) == 0xC00000; }));
  std::string window = x.FocusWindow("Cart Browser");
  ASSERT_FALSE(window.empty());
  x.Xdotool({"key", "Down"});
  ASSERT_TRUE(SnapUntil([](auto& s) { return Back(s, 4) == 0xC00000 && Back(s, 3) != 0xC00000; }));

  // A recording into cart 9003 ends while the browser is open: its page is
  // drawn again.
  rig.Request("recorder 1 record");
  int started = feed.status.WaitFor("Started Recording", 20000);
  ASSERT_GE(started, 1) << rig.Messages();
  EXPECT_NE(feed.status.Texts()[started - 1].find("ADK09003.WAV"), std::string::npos);
  std::string wav = rig.CartFolder(10) + "/ADK09003.WAV";
  ASSERT_TRUE(ts::WaitFor([&] { return ts::ReadFile(wav).size() > 44; }, 20000));
  rig.Request("recorder 1 eject");
  ASSERT_GE(feed.status.WaitFor("Closed Audio File", 20000, false, started), 0);
  ASSERT_TRUE(SnapUntil([](auto& s) {
    return Cell(s, 4).rfind(" 09003 : Recorded by Newsrig Server ", 0) == 0;
  })) << ts::ReadFile(rig.dir / "report.txt");
  s = Snap("redrawn");
  EXPECT_EQ(Cell(s, 1).rfind(" 09000 : Last recorded cart was : 9003", 0), 0u) << Cell(s, 1);
  EXPECT_EQ(Back(s, 4), 0xC00000);  // the selection stays
  EXPECT_EQ(s["frmCartBrowser CartNameL(4)"]["tag"], "9003");

  // Esc leaves the browser: hidden, tag "0".
  x.Xdotool({"windowfocus", "--sync", window});
  x.Xdotool({"key", "Escape"});
  ASSERT_TRUE(SnapUntil([](auto& s) {
    return s["form frmCartBrowser"]["line"].find("frmCartBrowser[0] visible=0 ") != std::string::npos;
  }));

  rig.Request("close frmNewsrigServer");
  EXPECT_TRUE(rig.server->Wait(20000));
  EXPECT_EQ(rig.Messages(), "");
}

}  // namespace
