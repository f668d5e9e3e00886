// The expired story deletion window's captions show whole on a real X display.
#include <gtest/gtest.h>

#include "captionfit.h"
#include "frmStoryDelete.h"

namespace {

TEST(CaptionsOnX, PurgerShowsWhole) {
  if (!ts::XDisplay()) GTEST_SKIP() << "Xvfb or xdotool missing";
  frmStoryDelete window;
  ts::ExpectCaptionsWhole(&window);
}

}  // namespace

int main(int argc, char** argv) { return ts::XGuiMain(argc, argv); }
