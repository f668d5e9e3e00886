// The story programs' windows show their captions whole on a real X display:
// the story processor, the story index rebuild and the expired story
// deletion.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "captionfit.h"
#include "frmStoryDelete.h"
#include "frmStoryProcessor.h"
#include "frmTallier.h"

namespace {

struct WindowCase {
  const char* name;
  std::function<std::unique_ptr<QWidget>()> make;
};

class StoryWindowCaptionsOnX : public ::testing::TestWithParam<WindowCase> {};

TEST_P(StoryWindowCaptionsOnX, ShowWhole) {
  if (!ts::XDisplay()) GTEST_SKIP() << "Xvfb or xdotool missing";
  std::unique_ptr<QWidget> window = GetParam().make();
  ts::ExpectCaptionsWhole(window.get());
}

INSTANTIATE_TEST_SUITE_P(
    StoryPrograms, StoryWindowCaptionsOnX,
    ::testing::Values(WindowCase{"frmStoryProcessor", [] { return std::make_unique<frmStoryProcessor>(); }},
                      WindowCase{"frmTallier", [] { return std::make_unique<frmTallier>(); }},
                      WindowCase{"frmStoryDelete", [] { return std::make_unique<frmStoryDelete>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) { return ts::XGuiMain(argc, argv); }
