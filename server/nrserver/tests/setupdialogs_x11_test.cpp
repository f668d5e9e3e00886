// The real nrServer on a private X display, driven with the keyboard as the
// operator would: "&Setup Wirefeeds", Details for feed 1, a new feed name,
// OK, OK; the INI files hold the new values and a restarted server shows
// them.
#include <gtest/gtest.h>

#include <string>

#include "privatexvfb.h"
#include "profile.h"
#include "realserver.h"
#include "testsupport.h"

namespace {

TEST(SetupDialogsOnX, DetailsNewNameOkOkAndARestartShowsIt) {
  ts::CoreApp();
  ts::PrivateXvfb x;
  if (!ts::PrivateXvfb::Installed()) GTEST_SKIP() << "Xvfb or xdotool missing";
  ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();
  ASSERT_TRUE(ts::HoldPort(6960));  // feed 1's status port (no sound card)

  ts::ScratchDir dir("x11setup");
  ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", dir / "controls.reg"));
  const std::string feedIni = dir / "news1/newsrig.ini";
  ts::WriteFile(feedIni, "; feed one\r\n[General]\r\nName=Metro Wire\r\n[TextData]\r\nTitleLineNumber=2\r\n");
  const std::string serverIni = dir / "nrServer.INI";
  ts::WriteFile(serverIni, "[WireFeed1]\r\nNewsPath=" + (dir / "news1") + "\r\nConfigFile=newsrig.ini\r\n" +
                               ts::CartStore(dir));

  {
    ts::RealServer s(dir, x.Display(), dir / "report.txt");
    ASSERT_TRUE(s.WaitFor("snapshot-end startup\n")) << s.Report() << ts::ReadFile(dir / "messages.txt");
    ASSERT_FALSE(x.FocusWindow("Corvane Newsrig Server").empty());
    x.Keys({"alt+s"});
    x.Keys({"s"});
    ASSERT_TRUE(s.WaitFor("load frmSettings")) << s.Report();

    // Settings: from the tab bar to feed 1's Details.
    ASSERT_FALSE(x.FocusWindow("Settings").empty());
    x.Keys({"Tab", "Tab", "Tab", "Tab", "space"});
    ASSERT_TRUE(s.WaitFor("load frmWireFeedSetup")) << s.Report();

    // The set-up dialog: from the tab bar to the name, a new name, OK.
    ASSERT_FALSE(x.FocusWindow("Wire Feed Setup : 1").empty());
    x.Keys({"Tab", "ctrl+a", "BackSpace"});
    x.Keys({"C", "i", "t", "y", "space", "D", "e", "s", "k", "space", "W", "i", "r", "e"});
    x.Keys({"Tab", "Tab", "space"});
    ASSERT_TRUE(s.WaitFor("unload frmWireFeedSetup")) << s.Report();
    EXPECT_EQ(plat::GetPrivateProfileString("General", "Name", "", feedIni), "City Desk Wire");

    // Back in Settings (Details still has the focus): on to OK.
    ASSERT_FALSE(x.FocusWindow("Settings").empty());
    x.Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "space"});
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
  ts::RealServer again(dir, "", dir / "report2.txt");
  ASSERT_TRUE(again.WaitFor("snapshot-end startup\n")) << again.Report();
  EXPECT_NE(again.Report().find("caption=Newsrig Server : City Desk Wire"), std::string::npos) << again.Report();
  EXPECT_TRUE(again.Exit());
}

}  // namespace
