// The real nrServer on a private X display, driven with the keyboard as the
// operator would: "&Setup Wirefeeds", Details for feed 1, a new feed name,
// OK, OK; the INI files hold the new values and a restarted server shows
// them.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>

#include "privatexvfb.h"
#include "profile.h"
#include "testsupport.h"

namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "setupdialogs_x11_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return *app;
}

std::string CartStore(const ts::ScratchDir& dir) {
  std::string s = "[FileLocations]\r\n";
  for (int n = 1; n <= 10; ++n) {
    std::string folder = dir / ("carts/part" + std::to_string(n));
    ts::WriteFile(folder + "/Carts" + std::to_string(n) + ".lst", "");
    s += "Carts" + std::to_string(n) + "=" + folder + "\r\n";
  }
  return s;
}

class RealServer {
 public:
  RealServer(const ts::ScratchDir& dir, const std::string& display, const std::string& report)
      : report_(report) {
    std::map<std::string, std::string> env = {{"NEWSRIG_INI_DIR", dir.str()},
                                              {"NEWSRIG_REGISTRY", dir / "controls.reg"},
                                              {"NEWSRIG_UNATTENDED", dir / "messages.txt"},
                                              {"NEWSRIG_TEST_REPORT", report}};
    if (!display.empty()) {
      env["DISPLAY"] = display;
      env["QT_QPA_PLATFORM"] = "xcb";
    }
    child_ = std::make_unique<ts::Child>(ts::BinDir() + "/nrServer", std::vector<std::string>{}, env);
  }
  ~RealServer() {
    if (child_->Running()) {
      Request("close frmNewsrigServer");
      if (!child_->Wait(20000)) child_->Kill();
    }
  }
  bool WaitFor(const std::string& text, int ms = 30000) {
    return ts::WaitFor(
        [&] {
          child_->Wait(5);
          return Report().find(text) != std::string::npos || !child_->Running();
        },
        ms) &&
           Report().find(text) != std::string::npos;
  }
  std::string Report() { return ts::ReadFile(report_); }
  void Request(const std::string& line) {
    std::ofstream(report_ + ".req", std::ios::app | std::ios::binary) << line << "\n";
  }
  bool Exit() {
    Request("close frmNewsrigServer");
    return child_->Wait(30000);
  }

 private:
  std::string report_;
  std::unique_ptr<ts::Child> child_;
};

// Waits for a window of that name and gives it the keyboard.
std::string FocusWindow(const ts::PrivateXvfb& x, const std::string& name) {
  std::string id;
  ts::WaitFor([&] { return !(id = x.FindWindow(name)).empty(); }, 20000);
  if (!id.empty()) x.Xdotool({"windowfocus", "--sync", id});
  return id;
}

void Keys(const ts::PrivateXvfb& x, const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"key", "--delay", "80"};
  args.insert(args.end(), keys.begin(), keys.end());
  x.Xdotool(args);
}

TEST(SetupDialogsOnX, DetailsNewNameOkOkAndARestartShowsIt) {
  App();
  ts::PrivateXvfb x;
  if (!x.Available()) GTEST_SKIP() << "Xvfb or xdotool missing";
  ASSERT_TRUE(ts::HoldPort(6960));  // feed 1's status port (no sound card)

  ts::ScratchDir dir("x11setup");
  ts::Child reg(ts::BinDir() + "/regsvr", {ts::BinDir() + "/kxControls.so"},
                {{"NEWSRIG_REGISTRY", dir / "controls.reg"}});
  ASSERT_TRUE(reg.Wait(60000));
  ASSERT_EQ(reg.ExitCode(), 0) << reg.Output();
  const std::string feedIni = dir / "news1/newsrig.ini";
  ts::WriteFile(feedIni, "; feed one\r\n[General]\r\nName=Metro Wire\r\n[TextData]\r\nTitleLineNumber=2\r\n");
  const std::string serverIni = dir / "nrServer.INI";
  ts::WriteFile(serverIni, "[WireFeed1]\r\nNewsPath=" + (dir / "news1") + "\r\nConfigFile=newsrig.ini\r\n" +
                               CartStore(dir));

  {
    RealServer s(dir, x.Display(), dir / "report.txt");
    ASSERT_TRUE(s.WaitFor("snapshot-end startup\n")) << s.Report() << ts::ReadFile(dir / "messages.txt");
    ASSERT_FALSE(FocusWindow(x, "Corvane Newsrig Server").empty());
    Keys(x, {"alt+s"});
    Keys(x, {"s"});
    ASSERT_TRUE(s.WaitFor("load frmSettings")) << s.Report();

    // Settings: from the tab bar to feed 1's Details.
    ASSERT_FALSE(FocusWindow(x, "Settings").empty());
    Keys(x, {"Tab", "Tab", "Tab", "Tab", "space"});
    ASSERT_TRUE(s.WaitFor("load frmWireFeedSetup")) << s.Report();

    // The set-up dialog: from the tab bar to the name, a new name, OK.
    ASSERT_FALSE(FocusWindow(x, "Wire Feed Setup : 1").empty());
    Keys(x, {"Tab", "ctrl+a", "BackSpace"});
    Keys(x, {"C", "i", "t", "y", "space", "D", "e", "s", "k", "space", "W", "i", "r", "e"});
    Keys(x, {"Tab", "Tab", "space"});
    ASSERT_TRUE(s.WaitFor("unload frmWireFeedSetup")) << s.Report();
    EXPECT_EQ(plat::GetPrivateProfileString("General", "Name", "", feedIni), "City Desk Wire");

    // Back in Settings (Details still has the focus): on to OK.
    ASSERT_FALSE(FocusWindow(x, "Settings").empty());
    Keys(x, {"Tab", "Tab", "Tab", "Tab", "Tab", "space"});
    ASSERT_TRUE(s.WaitFor("unload frmSettings")) << s.Report();
    EXPECT_TRUE(s.Exit());
  }
  const std::string messages = ts::ReadFile(dir / "messages.txt");
  EXPECT_NE(messages.find("These settings will take effect next time you start Newsrig Server"), std::string::npos)
      << messages;
  const std::string feed = ts::ReadFile(feedIni);
  EXPECT_EQ(feed.rfind("; feed one\r\n[General]\r\nName=City Desk Wire\r\n", 0), 0u) << feed;
  EXPECT_NE(feed.find("TitleLineNumber=2\r\n"), std::string::npos);
  EXPECT_NE(feed.find("FlashChannel99="), std::string::npos);
  for (const char* key : {"NewsPath", "ConfigFile", "CapturePort", "BouncePort", "SoundCard", "NoIndexProcessing"})
    EXPECT_NE(plat::GetPrivateProfileString("WireFeed4", key, "<missing>", serverIni), "<missing>") << key;
  EXPECT_EQ(plat::GetPrivateProfileString("WireFeed1", "NewsPath", "", serverIni), dir / "news1");

  // A restarted server shows the new name.
  RealServer again(dir, "", dir / "report2.txt");
  ASSERT_TRUE(again.WaitFor("snapshot-end startup\n")) << again.Report();
  EXPECT_NE(again.Report().find("caption=Newsrig Server : City Desk Wire"), std::string::npos) << again.Report();
  EXPECT_TRUE(again.Exit());
}

}  // namespace
