// The real nrServer on a private X display, driven with the keyboard: from
// "&Setup Wirefeeds" through Details and "Formatting", a word typed and a
// font chosen, OK; then a wire story holding that word, sent on feed 1's
// serial port, is filed with the word marked in that font.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "privatexvfb.h"
#include "profile.h"
#include "ptypair.h"
#include "realserver.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

TEST(HighlightOnX, FormattingThenAStoryWithTheWordIsMarked) {
  ts::CoreApp();
  ts::PrivateXvfb x;
  if (!ts::PrivateXvfb::Installed()) GTEST_SKIP() << "Xvfb or xdotool missing";
  ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();
  ASSERT_TRUE(ts::HoldPort(6960));

  ts::ScratchDir dir("x11highlight");
  ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", dir / "controls.reg"));
  ts::PtyPair port(dir.str(), "com1");
  ASSERT_TRUE(port.Ready());
  const std::string news = dir / "news1";
  ts::WriteFile(news + "/newsrig.ini", "[General]\r\nName=Metro Wire\r\n[TextData]\r\nDiscardFileSize=20\r\n");
  ts::WriteFile(dir / "nrServer.INI",
                "[WireFeed1]\r\nNewsPath=" + news + "\r\nConfigFile=newsrig.ini\r\nCapturePort=1\r\n" + ts::CartStore(dir));
  // The font chooser's answer.
  ts::WriteFile(dir / "answers.txt", "Monospace;14;bold;colour=16711680\n");
  const std::string report = dir / "report.txt";
  ts::RealServer server(dir, x.Display(), report,
                        {{"NEWSRIG_UNATTENDED_ANSWERS", dir / "answers.txt"}, {"NEWSRIG_COM1", port.a()}});
  ASSERT_TRUE(server.WaitFor("snapshot-end startup\n")) << ts::ReadFile(report) << ts::ReadFile(dir / "messages.txt");

  ASSERT_FALSE(x.FocusWindow("Corvane Newsrig Server").empty());
  x.Keys({"alt+s"});
  x.Keys({"s"});
  ASSERT_TRUE(server.WaitFor("load frmSettings"));
  ASSERT_FALSE(x.FocusWindow("Settings").empty());
  x.Keys({"Tab", "Tab", "Tab", "Tab", "space"});  // Details of feed 1
  ASSERT_TRUE(server.WaitFor("load frmWireFeedSetup"));
  ASSERT_FALSE(x.FocusWindow("Wire Feed Setup : 1").empty());
  // The "Text " tab, then the cut override box, "Force Into :", "Formatting".
  x.Keys({"Right", "Right", "Right", "Tab", "Tab", "Tab", "space"});
  ASSERT_TRUE(server.WaitFor("load frmHighlightSettings")) << ts::ReadFile(report);
  ASSERT_FALSE(x.FocusWindow("Highlight Formatting").empty());
  x.Keys({"s", "t", "o", "r", "m"});
  x.Keys({"Tab", "space"});  // Change Font, answered from the answers file
  ASSERT_TRUE(ts::WaitFor([&] { return ts::ReadFile(dir / "messages.txt").find("font chooser") != std::string::npos; }));
  x.Keys({"Tab", "space"});  // OK
  ASSERT_TRUE(server.WaitFor("unload frmHighlightSettings"));
  EXPECT_EQ(ts::ReadFile(news + "/HiLight.wrd"), "storm\r\n");
  EXPECT_EQ(plat::GetPrivateProfileString("TextData", "HighLightFont", "", news + "/newsrig.ini"), "Monospace");

  // A story on feed 1's port while the dialogs are still open.
  ASSERT_TRUE(port.OpenB());
  ASSERT_TRUE(port.Send("\x01" "A storm is coming to the coast tonight, the weather service said.\r\n\x04"));
  std::string rtf;
  ASSERT_TRUE(ts::WaitFor(
      [&] {
        for (auto& e : fs::directory_iterator(news))
          if (e.path().extension() == ".ORG") rtf = ts::ReadFile(e.path().string());
        return !rtf.empty();
      },
      60000))
      << ts::ReadFile(report) << ts::ReadFile(dir / "messages.txt");
  EXPECT_NE(rtf.find("Monospace;"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\red0\\green0\\blue255;"), std::string::npos) << rtf;
  EXPECT_TRUE(std::regex_search(rtf, std::regex(R"(\\cf\d+\\b\\f\d+\\fs28 ?storm)"))) << rtf;

  // Closing: Esc leaves the set-up dialog, Cancel the settings.
  ASSERT_FALSE(x.FocusWindow("Wire Feed Setup : 1").empty());
  x.Keys({"Escape"});
  ASSERT_TRUE(server.WaitFor("unload frmWireFeedSetup"));
  server.Request("close frmSettings");
  ASSERT_TRUE(server.WaitFor("unload frmSettings"));
  EXPECT_TRUE(server.Exit());
}

}  // namespace
