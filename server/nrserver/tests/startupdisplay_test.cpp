// The start-up message boxes of nrServer on a real X display: each opens
// above every window of the program, the splash included, holds the
// keyboard focus and is answered from the keyboard.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "feed_fixture.h"
#include "privatexvfb.h"
#include "testsupport.h"

namespace {

// Splits text on whitespace. xdotool prints one window id per line, so each word is one id, and
// empty output gives an empty vector.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

TEST(StartupDisplayTest, MessageBoxesOpenAboveTheSplashWithTheFocus) {
  ts::PrivateXvfb x;
  // Skips only when the tools are missing. When they are installed but Xvfb fails to start, the
  // test fails instead and reports why.
  if (!ts::PrivateXvfb::Installed()) GTEST_SKIP() << "no Xvfb or xdotool here";
  ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();

  ts::ScratchDir dir("startupx");
  const int card = feedtest::TestSoundCard();
  ASSERT_TRUE(ts::HoldPort(feedtest::StatusPort(card)));
  std::filesystem::create_directories(dir / "news1");
  std::filesystem::create_directories(dir / "ini");
  ts::WriteFile(dir / "news1/newsrig.ini", ts::ReadFile(ts::SourceDir() + "/sample/newsrig.ini"));
  // CapturePort=0 gives the feed no capture control, which raises the warning box. Each of the ten
  // Carts keys below points to an empty folder with no list file, which raises one question per
  // part.
  std::string ini = "[WireFeed1]\r\nNewsPath=" + (dir / "news1") +
                    "\r\nConfigFile=newsrig.ini\r\nSoundCard=" + std::to_string(card) +
                    "\r\nCapturePort=0\r\nNoIndexProcessing=1\r\n[FileLocations]\r\n";
  // Parts without list files: the server asks to create each.
  for (int n = 1; n <= 10; ++n) {
    std::string part = dir / ("part" + std::to_string(n));
    std::filesystem::create_directories(part);
    ini += "Carts" + std::to_string(n) + "=" + part + "\r\n";
  }
  ts::WriteFile(dir / "ini/nrServer.INI", ini);
  const std::string report = dir / "report.log";
  std::map<std::string, std::string> env = x.ClientEnv();
  env["NEWSRIG_INI_DIR"] = dir / "ini";
  env["NEWSRIG_REGISTRY"] = dir / "controls.reg";
  env["NEWSRIG_TEST_REPORT"] = report;
  env["NEWSRIG_UNATTENDED"] = "";
  ts::Child server(ts::BinDir() + "/nrServer", {}, env);
  const std::string pid = std::to_string(server.Pid());

  // The warning that the feed has no capture control, then the ten
  // questions: each answered with Return, its default button.
  int answered = 0;
  // Each pass waits up to 30 s for one of three things: the start-up snapshot's end in the report,
  // one visible window titled exactly NewsrigServer, or the server ending. The loop leaves only
  // when no box is showing, which means start-up has finished.
  for (;;) {
    std::vector<std::string> boxes;
    bool started = ts::WaitFor(
        [&] {
          if (ts::ReadFile(report).find("snapshot-end startup\n") != std::string::npos) return true;
          boxes = Words(x.Xdotool({"search", "--onlyvisible", "--name", "^NewsrigServer$"}));
          return !boxes.empty() || !server.Running();
        },
        30000);
    // A timeout or an exited server both fail here, naming how many boxes were answered first.
    ASSERT_TRUE(started && server.Running()) << "start-up stopped after " << answered << " boxes";
    if (boxes.empty()) break;
    ASSERT_EQ(boxes.size(), 1u);
    const unsigned long box = std::stoul(boxes[0]);
    SCOPED_TRACE("box " + std::to_string(answered + 1));

    // Above every shown window of the program.
    std::vector<std::string> own =
        Words(x.Xdotool({"search", "--onlyvisible", "--pid", pid, "--name", ".*"}));
    // The code treats a window later in x.Stack() as higher. The box passes when none of the
    // program's visible windows comes after it; windows missing from the stack are ignored.
    ASSERT_TRUE(ts::WaitFor([&] {
      auto stack = x.Stack();
      auto at = std::find(stack.begin(), stack.end(), box);
      if (at == stack.end()) return false;
      for (const auto& w : own) {
        auto other = std::find(stack.begin(), stack.end(), std::stoul(w));
        if (other != stack.end() && other > at) return false;
      }
      return true;
    })) << "a window of the program is above the message box";
    // With the keyboard focus.
    ASSERT_TRUE(ts::WaitFor([&] {
      auto focus = Words(x.Xdotool({"getwindowfocus"}));
      return !focus.empty() && std::stoul(focus[0]) == box;
    })) << "the message box has not got the keyboard focus";
    // The box counts as answered once its id, compared as text, drops out of the visible windows
    // with that title.
    x.Xdotool({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(ts::WaitFor([&] {
      auto still = Words(x.Xdotool({"search", "--onlyvisible", "--name", "^NewsrigServer$"}));
      return std::find(still.begin(), still.end(), boxes[0]) == still.end();
    })) << "Return did not answer the box";
    ++answered;
    // Stops an endless run of boxes as soon as a twelfth is answered.
    ASSERT_LE(answered, 11);
  }
  // One capture warning plus ten questions makes eleven boxes.
  EXPECT_EQ(answered, 11);
  // Answering each question with its default creates CartsN.lst in part N.
  for (int n = 1; n <= 10; ++n)
    EXPECT_TRUE(std::filesystem::exists(dir / ("part" + std::to_string(n) + "/Carts" + std::to_string(n) + ".lst")))
        << n;
}

}  // namespace
