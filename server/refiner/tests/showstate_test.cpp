// The window is shown as the starter asked, and only for a story that is
// really processed.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "clock.h"
#include "frmStoryProcessor.h"
#include "msgbox.h"
#include "guiapp.h"
#include "testsupport.h"

namespace {

TEST(RefinerShowState, MinimisedAsAskedOnlyWhenProcessing) {
  ::setenv("NEWSRIG_SHOW_STATE", "2", 1);  // read once, before any window shows
  static QApplication* app = &ts::GuiApp();
  (void)app;
  plat::ScopedRecordingUi ui;
  ts::ScratchDir news("showstate");
  ts::WriteFile(news / "newsrig.ini", "[TextData]\r\nDiscardFileSize=10\r\n");

  ts::WriteFile(news / "short.RA1", "tiny");
  frmStoryProcessor discarded;
  EXPECT_FALSE(discarded.Load(news / "short.RA1|" + news / "newsrig.ini"));
  EXPECT_FALSE(discarded.isVisible());

  ts::WriteFile(news / "story.RA1", "A story long enough to be filed.\r\n");
  frmStoryProcessor shown;
  EXPECT_FALSE(shown.Load(news / "story.RA1|" + news / "newsrig.ini"));
  EXPECT_TRUE(shown.isVisible());
  EXPECT_TRUE(shown.isMinimized());
  EXPECT_TRUE(ui.messages.empty());
}

}  // namespace
