// The 3-D border on a real X display: a private Xvfb, this program as the
// host showing a lowered border, xdotool clicking it. The host prints the
// events it receives; the frame's pixels are read from the display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "axhost.h"
#include "controlsfixture.h"
#include "forms.h"
#include "kxControls_ids.h"
#include "privatexvfb.h"

using namespace kxcontrols;
using plat::ax::Variant;

namespace {

// The host side, run in the child: a window with the border at (20, 20),
// 100 × 40 pixels, lowered.
int RunHost(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("BorderHost");
  window.resize(200, 100);
  std::string err;
  auto brd = plat::ax::HostedControl::Create(kClsidAx3DBorder, &window, true, &err);
  if (!brd) {
    std::printf("error %s\n", err.c_str());
    return 1;
  }
  brd->InitNew();
  brd->Put(DISPID_BorderStyle, int32_t{Lowered});
  brd->onEvent = [](plat::ax::DispId id, std::vector<Variant>& a) {
    std::printf("event %d", id);
    for (auto& v : a) std::printf(" %s", v.AsString().c_str());
    std::printf("\n");
    std::fflush(stdout);
  };
  plat::MoveTw(brd->Surface(), 300, 300, 1500, 600);
  window.show();
  QTimer::singleShot(0, [&] {
    std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
    std::fflush(stdout);
  });
  return app.exec();
}

class BorderOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ts::PrivateXvfb::Installed()) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();
  }
  void TearDown() override { host.reset(); }
  // Waits for a line of the host's output that starts with `prefix` and
  // takes it out; the lines before it stay for later calls.
  std::string Line(const std::string& prefix) {
    std::string found;
    ts::WaitFor([&] {
      hostOut += host->process().readAllStandardOutput().toStdString();
      for (size_t pos = 0, nl; (nl = hostOut.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        if (hostOut.compare(pos, prefix.size(), prefix) == 0) {
          found = hostOut.substr(pos, nl - pos);
          hostOut.erase(pos, nl + 1 - pos);
          return true;
        }
      }
      return !host->Running();
    }, 60000);
    return found;
  }

  // Starts the host; its window id ("" when it did not show).
  std::string StartHost() {
    host = std::make_unique<ts::Child>("/proc/self/exe", std::vector<std::string>{"--border-host"}, x.ClientEnv());
    std::string ready = Line("ready ");
    return ready.empty() ? "" : ready.substr(6);
  }

  ts::PrivateXvfb x;
  std::unique_ptr<ts::Child> host;
  std::string hostOut;
};

TEST_F(BorderOnX, DrawsLoweredAndPassesTheClickOn) {
  std::string wid = StartHost();
  ASSERT_FALSE(wid.empty()) << hostOut << host->Output();
  // Shown: Resize came with the frame's size.
  EXPECT_FALSE(Line("event 1").empty());

  // The frame's corners as the display shows them: grey top left, light
  // bottom right (lowered).
  std::string pixels;
  ASSERT_TRUE(ts::WaitFor([&] {
    pixels = x.Run("import", {"-window", wid, "-crop", "100x40+20+20", "-format",
                              "%[pixel:p{50,0}] %[pixel:p{99,20}]", "info:-"});
    return pixels.find("128,128,128") != std::string::npos;
  }, 30000)) << pixels;
  EXPECT_EQ(pixels, "srgb(128,128,128) srgb(224,224,224)");

  x.Xdotool({"mousemove", "--window", wid, "30", "25", "click", "1"});
  std::string down = Line("event 4");
  std::string up = Line("event 5");
  std::string click = Line("event 2");
  EXPECT_EQ(down, "event 4 1 0 150 75");  // (10, 5) pixels into the frame, in twips
  EXPECT_EQ(up, "event 5 1 0 150 75");
  EXPECT_EQ(click, "event 2");
}

// A double-click as the display delivers it: MouseDown, MouseUp, Click,
// DblClick, MouseUp; one Click. A single click after it closes the sequence.
TEST_F(BorderOnX, DoubleClickRaisesOneClick) {
  std::string wid = StartHost();
  ASSERT_FALSE(wid.empty()) << hostOut << host->Output();
  ASSERT_FALSE(Line("event 1").empty());
  x.Xdotool({"mousemove", "--window", wid, "30", "25"});
  x.Xdotool({"click", "--repeat", "2", "--delay", "40", "1"});
  // Too far from the double-click to join it: a click of its own.
  x.Xdotool({"mousemove", "--window", wid, "100", "50", "click", "1"});
  // The button events up to the single click's Click.
  std::vector<std::string> seen;
  ts::WaitFor([&] {
    hostOut += host->process().readAllStandardOutput().toStdString();
    seen.clear();
    int ups = 0;
    for (size_t pos = 0, nl; (nl = hostOut.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      std::string id = hostOut.substr(pos, std::min(hostOut.find(' ', pos + 6), nl) - pos);
      if (id == "event 6" || id == "event 1") continue;  // moves and resizes
      seen.push_back(id);
      if (id == "event 5") ++ups;
      if (ups == 3 && id == "event 2") return true;
    }
    return !host->Running();
  }, 60000);
  EXPECT_EQ(seen, (std::vector<std::string>{"event 4", "event 5", "event 2", "event 3", "event 5", "event 4",
                                            "event 5", "event 2"}))
      << hostOut;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--border-host") == 0) return RunHost(argc, argv);
  return ctltest::Main("borderx", argc, argv);
}
