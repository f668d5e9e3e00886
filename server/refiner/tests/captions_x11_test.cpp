// The story processor window's captions show whole on a real X display.
#include <gtest/gtest.h>

#include "captionfit.h"
#include "frmStoryProcessor.h"

namespace {

TEST(CaptionsOnX, RefinerShowsWhole) {
  if (!ts::XDisplay()) GTEST_SKIP() << "Xvfb or xdotool missing";
  ASSERT_EQ(QApplication::platformName(), "xcb");
  frmStoryProcessor window;
  std::vector<std::string> cut = ts::CutCaptions(&window);
  std::string all;
  for (const auto& c : cut) all += "\n  " + c;
  EXPECT_TRUE(cut.empty()) << all;
}

}  // namespace

int main(int argc, char** argv) { return ts::XGuiMain(argc, argv); }
