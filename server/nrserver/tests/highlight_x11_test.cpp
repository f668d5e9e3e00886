// The real nrServer on a private X display, driven with the keyboard: from
// "&Setup Wirefeeds" through Details and "Formatting", a word typed and a
// font chosen, OK; then a wire story holding that word, sent on feed 1's
// serial port, is filed with the word marked in that font.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "privatexvfb.h"
#include "profile.h"
#include "ptypair.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "highlight_x11_test";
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

TEST(HighlightOnX, FormattingThenAStoryWithTheWordIsMarked) {
  App();
  ts::PrivateXvfb x;
  if (!x.Available()) GTEST_SKIP() << "Xvfb or xdotool missing";
  ASSERT_TRUE(ts::HoldPort(6960));

  ts::ScratchDir dir("x11highlight");
  ts::Child reg(ts::BinDir() + "/regsvr", {ts::BinDir() + "/kxControls.so"},
                {{"NEWSRIG_REGISTRY", dir / "controls.reg"}});
  ASSERT_TRUE(reg.Wait(60000));
  ts::PtyPair port(dir.str(), "com1");
  ASSERT_TRUE(port.Ready());
  const std::string news = dir / "news1";
  ts::WriteFile(news + "/newsrig.ini", "[General]\r\nName=Metro Wire\r\n[TextData]\r\nDiscardFileSize=20\r\n");
  ts::WriteFile(dir / "nrServer.INI",
                "[WireFeed1]\r\nNewsPath=" + news + "\r\nConfigFile=newsrig.ini\r\nCapturePort=1\r\n" + CartStore(dir));
  // The font chooser's answer.
  ts::WriteFile(dir / "answers.txt", "Monospace;14;bold;colour=16711680\n");
  const std::string report = dir / "report.txt";
  auto server = std::make_unique<ts::Child>(
      ts::BinDir() + "/nrServer", std::vector<std::string>{},
      std::map<std::string, std::string>{{"NEWSRIG_INI_DIR", dir.str()},
                                         {"NEWSRIG_REGISTRY", dir / "controls.reg"},
                                         {"NEWSRIG_UNATTENDED", dir / "messages.txt"},
                                         {"NEWSRIG_UNATTENDED_ANSWERS", dir / "answers.txt"},
                                         {"NEWSRIG_TEST_REPORT", report},
                                         {"NEWSRIG_COM1", port.a()},
                                         {"DISPLAY", x.Display()},
                                         {"QT_QPA_PLATFORM", "xcb"}});
  auto has = [&](const std::string& text, int ms = 30000) {
    return ts::WaitFor(
        [&] {
          server->Wait(5);
          return ts::ReadFile(report).find(text) != std::string::npos || !server->Running();
        },
        ms) &&
           ts::ReadFile(report).find(text) != std::string::npos;
  };
  ASSERT_TRUE(has("snapshot-end startup\n")) << ts::ReadFile(report) << ts::ReadFile(dir / "messages.txt");

  ASSERT_FALSE(FocusWindow(x, "Corvane Newsrig Server").empty());
  Keys(x, {"alt+s"});
  Keys(x, {"s"});
  ASSERT_TRUE(has("load frmSettings"));
  ASSERT_FALSE(FocusWindow(x, "Settings").empty());
  Keys(x, {"Tab", "Tab", "Tab", "Tab", "space"});  // Details of feed 1
  ASSERT_TRUE(has("load frmWireFeedSetup"));
  ASSERT_FALSE(FocusWindow(x, "Wire Feed Setup : 1").empty());
  // The "Text " tab, then the cut override box, "Force Into :", "Formatting".
  Keys(x, {"Right", "Right", "Right", "Tab", "Tab", "Tab", "space"});
  ASSERT_TRUE(has("load frmHighlightSettings")) << ts::ReadFile(report);
  ASSERT_FALSE(FocusWindow(x, "Highlight Formatting").empty());
  Keys(x, {"s", "t", "o", "r", "m"});
  Keys(x, {"Tab", "space"});  // Change Font, answered from the answers file
  ASSERT_TRUE(ts::WaitFor([&] { return ts::ReadFile(dir / "messages.txt").find("font chooser") != std::string::npos; }));
  Keys(x, {"Tab", "space"});  // OK
  ASSERT_TRUE(has("unload frmHighlightSettings"));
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
  ASSERT_FALSE(FocusWindow(x, "Wire Feed Setup : 1").empty());
  Keys(x, {"Escape"});
  ASSERT_TRUE(has("unload frmWireFeedSetup"));
  std::ofstream(report + ".req", std::ios::app) << "close frmSettings\n";
  ASSERT_TRUE(has("unload frmSettings"));
  std::ofstream(report + ".req", std::ios::app) << "close frmNewsrigServer\n";
  EXPECT_TRUE(server->Wait(30000));
}

}  // namespace
