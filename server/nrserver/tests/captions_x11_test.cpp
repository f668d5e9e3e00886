// Every caption of every window of the server shows whole on a real X
// display: labels, check boxes, option buttons and frames, measured in
// their own font against their size and the controls beside them.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "captionfit.h"
#include "forms.h"
#include "frmCartBrowser.h"
#include "frmCartLocations.h"
#include "frmFindCart.h"
#include "frmGoodInputBox.h"
#include "frmHighlightSettings.h"
#include "frmHistory.h"
#include "frmMoveCopyCart.h"
#include "frmNewsrigServer.h"
#include "frmSettings.h"
#include "frmSplash.h"
#include "frmWireFeed.h"
#include "frmWireFeedSetup.h"
#include "testsupport.h"

namespace {

// One window under test: its gtest name, a factory for a fresh form, and whether the form must be
// loaded before its captions are measured and unloaded after.
struct WindowCase {
  const char* name;
  std::function<plat::Form*()> make;
  bool load;  // its captions are set while it loads
};

// The input box with a prompt its callers give it.
WindowCase InputBox(const char* name, const std::string& prompt) {
  // The prompt is captured by value, so each input box case keeps its own text after InputBox
  // returns; the label is set before measuring because the fit depends on that text.
  return {name, [prompt] {
            auto* box = new frmGoodInputBox;
            plat::SetText(box->Label1, prompt);
            return box;
          },
          false};
}

// The suite shares one scratch directory and one control registration across every window case.
class CaptionsOnX : public ::testing::TestWithParam<WindowCase> {
 protected:
  static void SetUpTestSuite() {
    // A function-local static keeps the directory alive for the whole run, so the paths handed to
    // setenv stay valid for every test in the suite.
    static ts::ScratchDir dir("captions");
    ::setenv("NEWSRIG_UNATTENDED", (dir / "messages.txt").c_str(), 1);
    ::setenv("NEWSRIG_REGISTRY", (dir / "controls.reg").c_str(), 1);
    ::setenv("NEWSRIG_INI_DIR", dir.str().c_str(), 1);
    // Both libraries must register into the same registry file; the result is kept and checked in
    // each test rather than failing the setup.
    registered = ts::RegisterLibrary("kxControls.so", dir / "controls.reg") &&
                 ts::RegisterLibrary("kxStream.so", dir / "controls.reg");
  }
  static inline bool registered = false;
};

TEST_P(CaptionsOnX, ShowWhole) {
  // Without a real X display the captions cannot be measured, so the test is skipped instead of
  // failed.
  if (!ts::XDisplay()) GTEST_SKIP() << "Xvfb or xdotool missing";
  ASSERT_TRUE(registered);
  const WindowCase& k = GetParam();
  // The unique_ptr deletes the form at the end of the test, whether or not an assertion fails.
  std::unique_ptr<plat::Form> form(k.make());
  // Load and Unload are paired on the same flag, so only the windows that set their captions while
  // loading go through the load cycle.
  if (k.load) form->Load();
  ts::ExpectCaptionsWhole(form.get());
  if (k.load) form->Unload();
}

// The name generator uses each case's name, so cases must have distinct names that are valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Windows, CaptionsOnX,
    ::testing::Values(WindowCase{"frmNewsrigServer", [] { return new frmNewsrigServer; }, false},
                      WindowCase{"frmSplash", [] { return new frmSplash; }, true},
                      WindowCase{"frmHistory", [] { return new frmHistory; }, false},
                      WindowCase{"frmWireFeed", [] { return new frmWireFeed; }, false},
                      WindowCase{"frmCartBrowser", [] { return new frmCartBrowser; }, false},
                      WindowCase{"frmFindCart", [] { return new frmFindCart; }, true},
                      WindowCase{"frmMoveCopyCart", [] { return new frmMoveCopyCart; }, false},
                      WindowCase{"frmCartLocations", [] { return new frmCartLocations; }, true},
                      WindowCase{"frmGoodInputBox", [] { return new frmGoodInputBox; }, false},
                      InputBox("frmGoodInputBoxJump", "Enter Cart Number to jump to\n(Maximum = 9999)"),
                      InputBox("frmGoodInputBoxName", "Please enter the name for this recording"),
                      InputBox("frmGoodInputBoxRename", "Please enter the new description for cart 9999"),
                      WindowCase{"frmSettings", [] { return new frmSettings; }, false},
                      WindowCase{"frmWireFeedSetup", [] { return new frmWireFeedSetup; }, false},
                      WindowCase{"frmHighlightSettings", [] { return new frmHighlightSettings; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// main is delegated so the tests run inside a GUI application on the X display.
int main(int argc, char** argv) { return ts::XGuiMain(argc, argv); }
