// The cart search window on a private X display, driven by xdotool: type a
// text, Enter to search, double-click a result; shown again at once, it has
// the keyboard and Esc leaves without a cart.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <cstdlib>

#include "cartstore_fixture.h"
#include "flexgrid.h"
#include "forms.h"
#include "frmFindCart.h"
#include "guiapp.h"
#include "privatexvfb.h"

using namespace cartstore_test;

namespace {

// Gives the window the keyboard, asking again until it has it (no window
// manager: a busy server may drop the first request).
bool Focus(const ts::PrivateXvfb& x, const std::string& id, QWidget* field) {
  QElapsedTimer asked;
  x.Xdotool({"windowfocus", "--sync", id});
  asked.start();
  return ts::WaitFor([&] {
    if (field->hasFocus()) return true;
    if (asked.elapsed() > 2000) {
      x.Xdotool({"windowfocus", id});
      asked.restart();
    }
    return false;
  }, 60000);
}

class FindCartOnX : public CartStoreTest {};

TEST_F(FindCartOnX, TypeEnterDoubleClickThenEsc) {
  ts::PrivateXvfb x;
  if (!ts::PrivateXvfb::Installed()) GTEST_SKIP() << "Xvfb or xdotool missing";
  ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();
  setenv("DISPLAY", x.Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  ts::GuiApp();
  Connect();
  Put(1, Filled("MORNING NEWS", 5));
  Put(500, Filled("Sports Roundup", 5));
  Put(501, Filled("evening news", 5));

  frmFindCart* w = FindCartWindow();
  w->CartStartNumber = 1;
  w->Show();
  std::string id;
  ASSERT_TRUE(ts::WaitFor([&] { return !(id = x.FindWindow("Find a cart on the Cartboard")).empty(); }, 30000));
  ASSERT_TRUE(Focus(x, id, w->cmbSearchText));
  x.Xdotool({"type", "--delay", "50", "news"});
  ASSERT_TRUE(ts::WaitFor([&] { return w->cmbSearchText->currentText() == "news"; }, 20000));
  x.Xdotool({"key", "Return"});
  ASSERT_TRUE(ts::WaitFor([&] { return w->gridResults->Rows() == 3 && !w->Searching() && w->cmdFind->isEnabled(); },
                          60000));
  EXPECT_EQ(w->gridResults->TextMatrix(2, 1), "501");

  const int rowPx = plat::TwipsToPixels(plat::FlexGrid::kRowHeightTwips);
  const QPoint at = w->gridResults->mapToGlobal(QPoint(plat::TwipsToPixels(400), rowPx * 2 + rowPx / 2));
  x.Xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())});
  x.Xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
  ASSERT_TRUE(ts::WaitFor([&] { return !w->Visible(); }, 20000));
  EXPECT_EQ(FoundCart, 501);
  EXPECT_EQ(LastSearches[1], "news");

  // Shown again straight after the pick, as the browser does on its next
  // find. While Qt still takes it for the focus window (the system's notice
  // that the focus left comes later), the window takes the keyboard itself;
  // on a machine too slow for that it is given the focus as the first time.
  // Either way its search text box has the focus and typing goes there.
  const bool soon = QGuiApplication::focusWindow() == w->windowHandle();
  w->Show();
  ASSERT_TRUE(ts::WaitFor([&] { return !(id = x.FindWindow("Find a cart on the Cartboard")).empty(); }, 30000));
  EXPECT_EQ(FoundCart, 0);  // reset at every showing
  if (soon)
    ASSERT_TRUE(ts::WaitFor([&] { return w->cmbSearchText->hasFocus(); }, 60000));
  else
    ASSERT_TRUE(Focus(x, id, w->cmbSearchText));
  ASSERT_TRUE(ts::WaitFor([&] { return x.Xdotool({"getwindowfocus"}).substr(0, id.size()) == id; }, 30000));
  x.Xdotool({"type", "--delay", "50", "x"});
  ASSERT_TRUE(ts::WaitFor([&] { return w->cmbSearchText->currentText() == "x"; }, 20000))
      << w->cmbSearchText->currentText().toStdString();
  x.Xdotool({"key", "Escape"});
  ASSERT_TRUE(ts::WaitFor([&] { return !w->Visible(); }, 20000));
  EXPECT_EQ(FoundCart, 0);
  EXPECT_EQ(LastSearches[1], "news");

  w->Unload();
  delete FindCartForm.data();
}

}  // namespace
