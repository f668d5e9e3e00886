// The story processor window's captions show whole on a real X display.
#include <gtest/gtest.h>

#include "captionfit.h"
#include "frmStoryProcessor.h"

namespace {

TEST(CaptionsOnX, RefinerShowsWhole) {
  if (!ts::XDisplay()) GTEST_SKIP() << "Xvfb or xdotool missing";
  frmStoryProcessor window;
  ts::ExpectCaptionsWhole(&window);
}

}  // namespace

int main(int argc, char** argv) { return ts::XGuiMain(argc, argv); }
