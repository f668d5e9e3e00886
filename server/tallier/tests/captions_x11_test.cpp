// The story index rebuild window's captions show whole on a real X display.
#include <gtest/gtest.h>

#include "captionfit.h"
#include "frmTallier.h"

namespace {

TEST(CaptionsOnX, TallierShowsWhole) {
  if (!ts::XDisplay()) GTEST_SKIP() << "Xvfb or xdotool missing";
  frmTallier window;
  ts::ExpectCaptionsWhole(&window);
}

}  // namespace

int main(int argc, char** argv) { return ts::XGuiMain(argc, argv); }
