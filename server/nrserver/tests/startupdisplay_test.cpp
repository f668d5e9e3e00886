// The start-up message boxes of nrServer on a real X display: each opens
// above every window of the program, the splash included, holds the
// keyboard focus and is answered from the keyboard.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "feed_fixture.h"
#include "testsupport.h"

namespace {

// Runs a program to its end; its standard output.
std::string RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env) {
  ts::Child c(program, args, env);
  c.Wait(20000);
  return c.process().readAllStandardOutput().toStdString();
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// A private X server; its display is ":<number>".
class XDisplay {
 public:
  XDisplay() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    xvfb_ = std::make_unique<ts::Child>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    std::string out;
    ts::WaitFor(
        [&] {
          xvfb_->process().waitForReadyRead(100);
          out += xvfb_->process().readAllStandardOutput().toStdString();
          return out.find('\n') != std::string::npos || !xvfb_->Running();
        },
        30000);
    if (out.find('\n') != std::string::npos) name_ = ":" + out.substr(0, out.find('\n'));
  }
  bool Ready() const { return !name_.empty(); }
  const std::string& Name() const { return name_; }
  std::map<std::string, std::string> Env() const { return {{"DISPLAY", name_}}; }

  // Window ids (decimal) of the mapped top-level windows from the bottom of
  // the stack to its top.
  std::vector<unsigned long> Stack() const {
    std::vector<unsigned long> ids;
    std::istringstream in(RunTool("xwininfo", {"-root", "-children"}, Env()));
    for (std::string line; std::getline(in, line);) {
      // Child lines are indented: "     0x400007 "name": ..."
      size_t p = line.find_first_not_of(' ');
      if (p == 0 || p == std::string::npos || line.compare(p, 2, "0x") != 0) continue;
      ids.push_back(std::stoul(line.substr(p), nullptr, 16));
    }
    // The tool lists the top of the stack first.
    std::reverse(ids.begin(), ids.end());
    return ids;
  }

 private:
  std::unique_ptr<ts::Child> xvfb_;
  std::string name_;
};

TEST(StartupDisplayTest, MessageBoxesOpenAboveTheSplashWithTheFocus) {
  XDisplay x;
  if (!x.Ready()) GTEST_SKIP() << "no Xvfb here";

  ts::ScratchDir dir("startupx");
  const int card = feedtest::TestSoundCard();
  ASSERT_TRUE(ts::HoldPort(feedtest::StatusPort(card)));
  std::filesystem::create_directories(dir / "news1");
  std::filesystem::create_directories(dir / "ini");
  ts::WriteFile(dir / "news1/newsrig.ini", ts::ReadFile(ts::SourceDir() + "/sample/newsrig.ini"));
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
  std::map<std::string, std::string> env = x.Env();
  env["QT_QPA_PLATFORM"] = "xcb";
  env["NEWSRIG_INI_DIR"] = dir / "ini";
  env["NEWSRIG_REGISTRY"] = dir / "controls.reg";
  env["NEWSRIG_TEST_REPORT"] = report;
  env["NEWSRIG_UNATTENDED"] = "";
  ts::Child server(ts::BinDir() + "/nrServer", {}, env);
  const std::string pid = std::to_string(server.Pid());

  // The warning that the feed has no capture control, then the ten
  // questions: each answered with Return, its default button.
  int answered = 0;
  for (;;) {
    std::vector<std::string> boxes;
    bool started = ts::WaitFor(
        [&] {
          if (ts::ReadFile(report).find("snapshot-end startup\n") != std::string::npos) return true;
          boxes = Words(RunTool("xdotool", {"search", "--onlyvisible", "--name", "^NewsrigServer$"}, x.Env()));
          return !boxes.empty() || !server.Running();
        },
        30000);
    ASSERT_TRUE(started && server.Running()) << "start-up stopped after " << answered << " boxes";
    if (boxes.empty()) break;
    ASSERT_EQ(boxes.size(), 1u);
    const unsigned long box = std::stoul(boxes[0]);
    SCOPED_TRACE("box " + std::to_string(answered + 1));

    // Above every shown window of the program.
    std::vector<std::string> own =
        Words(RunTool("xdotool", {"search", "--onlyvisible", "--pid", pid, "--name", ".*"}, x.Env()));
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
      auto focus = Words(RunTool("xdotool", {"getwindowfocus"}, x.Env()));
      return !focus.empty() && std::stoul(focus[0]) == box;
    })) << "the message box has not got the keyboard focus";
    RunTool("xdotool", {"key", "--clearmodifiers", "Return"}, x.Env());
    ASSERT_TRUE(ts::WaitFor([&] {
      auto still = Words(RunTool("xdotool", {"search", "--onlyvisible", "--name", "^NewsrigServer$"}, x.Env()));
      return std::find(still.begin(), still.end(), boxes[0]) == still.end();
    })) << "Return did not answer the box";
    ++answered;
    ASSERT_LE(answered, 11);
  }
  EXPECT_EQ(answered, 11);
  for (int n = 1; n <= 10; ++n)
    EXPECT_TRUE(std::filesystem::exists(dir / ("part" + std::to_string(n) + "/Carts" + std::to_string(n) + ".lst")))
        << n;
}

}  // namespace
