// The feed set-up dialog's three "Browse" buttons: the cart browser shown
// modally from the number in the box, on a scratch cart store, driven from
// the event loop while the pick waits.
#include <QMouseEvent>
#include <QPushButton>

#include <filesystem>
#include <utility>
#include <vector>
#include <memory>

#include "Airdeck_Audio_Routines.h"
#include "browser_fixture.h"
#include "filenums.h"
#include "frmCartBrowser.h"
#include "setupdialog_fixture.h"

using namespace setuptest;

namespace {

// What the operator does in the browser.
enum class Act { PickCell10, DownEnter, Enter, Esc, CloseBox };

// Drives the dialog's three Browse buttons against a scratch cart store of eleven locations,
// connected in SetUp with the dialog open on its Audio tab. Browse registers a browser_test::When
// callback and then clicks the button. The callback waits until the browser is visible and
// activated, records what it shows in a shared Seen, and does one Act through DoInBrowser, which
// ends the pick. The click returns only after the modal browser has closed, so Seen is read
// afterwards. The first test checks the tag, the start cart and the box's result case by case, and
// that other edits stay. The second checks that nothing reaches the file before Apply.
void DoInBrowser(frmCartBrowser* b, Act act) {
  auto key = [b](int k, const QString& text = {}) {
    // Keys go to the browser's focused widget, or to the browser itself if nothing there has
    // focus.
    browser_test::Key(b->focusWidget() ? b->focusWidget() : b, k, text);
  };
  switch (act) {
    case Act::PickCell10: {
      QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
      // Cell 10 holds the start cart + 9: start 9001 gives 9010, and start 9000 gives 9009.
      QApplication::sendEvent(b->CartNameL[10], &dbl);
      break;
    }
    // Down moves the selection one cart on before Enter picks it, so 9099 becomes 9100.
    case Act::DownEnter: key(Qt::Key_Down); key(Qt::Key_Return, "\r"); break;
    case Act::Enter: key(Qt::Key_Return, "\r"); break;
    case Act::Esc: key(Qt::Key_Escape); break;
    case Act::CloseBox: b->close(); break;
  }
}

// What the browser showed when it came up for the pick.
struct Seen {
  bool shown = false;
  bool modal = false;
  std::string tag;
  int32_t selected = 0;
};

class FeedSetupPickersTest : public SetupDialogTest {
 protected:
  frmWireFeedSetup* f = nullptr;

  void SetUp() override {
    SetupDialogTest::SetUp();
    // Closes any cart parts and files still open before the store is rebuilt, so the connect below
    // sees only these locations.
    CloseCartboardParts();
    plat::FileCloseAll();
    InitEmptyCart();
    // Each of the 11 cart locations gets its own empty folder, carts/p1 to carts/p11, under the
    // scratch directory.
    for (int i = 0; i < 11; ++i) {
      std::string folder = dir / ("carts/p" + std::to_string(i + 1));
      std::filesystem::create_directories(folder);
      CartLocations[i] = CartLocation{};
      CartLocations[i].Path = folder;
    }
    {
      plat::ScopedRecordingUi answers;
      ASSERT_EQ(ConnectCartboardParts(), 0);
    }
    f = Open();
    // Finds the tab by its caption and selects the Audio tab.
    for (int i = 0; i < f->TabStrip->count(); ++i)
      if (f->TabStrip->tabText(i).contains("Audio")) f->TabStrip->setCurrentIndex(i);
    QApplication::processEvents();
  }
  void TearDown() override {
    // A browser left behind by a failed pick is unloaded and deleted before the dialog's own
    // teardown.
    if (CartBrowserForm) {
      CartBrowserForm->Unload();
      delete CartBrowserForm.data();
    }
    SetupDialogTest::TearDown();
    CloseCartboardParts();
    plat::FileCloseAll();
  }

  // Clicks `button`; once the browser is up and has gone to its start cart,
  // notes what it shows and does `act` in it.
  Seen Browse(QPushButton* button, Act act) {
    // Shared so that the callback and Browse see the same record. The copy returned reflects only
    // what the callback did while the click waited.
    auto seen = std::make_shared<Seen>();
    browser_test::When(
        [] { return CartBrowserForm && CartBrowserForm->Visible() && CartBrowserForm->Activated; },
        [seen, act] {
          frmCartBrowser* b = CartBrowserForm;
          // Skips the act if the browser has already gone by the time the callback runs.
          if (!b || !b->Visible()) return;
          seen->shown = true;
          seen->modal = b->isModal();
          seen->tag = b->Tag();
          seen->selected = b->SelectedCart();
          DoInBrowser(b, act);
        });
    button->click();
    return *seen;
  }
};

TEST_F(FeedSetupPickersTest, BrowseStartsAtTheBoxAndFillsItWithTheChosenCart) {
  using Box = QLineEdit* frmWireFeedSetup::*;
  using Button = QPushButton* frmWireFeedSetup::*;
  const Box boxes[] = {&frmWireFeedSetup::txtCaptureCartindex, &frmWireFeedSetup::txtCaptureCartStart,
                       &frmWireFeedSetup::txtCaptureCartEnd};
  struct Case {
    const char* what;
    Button button;
    Box box;
    std::string before;   // the box's text when Browse is clicked
    std::string tag;      // the browser's tag text at its activation
    // 0 is used where the box holds no number, so the start cart cannot be predicted and is not
    // checked.
    int32_t startCart;    // the cart it selects then; 0: the page of the last use
    Act act;
    // The tag is the box's number as the browser reads it: "&H2329" gives 9001, " 9050 " gives
    // 9050, and "" or "none" give 0. Esc and the close box leave the box's text exactly as it was,
    // untrimmed.
    std::string after;    // the box afterwards; "*" for the cart selected at the start
  } cases[] = {
      {"start, choose 9010", &frmWireFeedSetup::cmdAutoCaptStart, &frmWireFeedSetup::txtCaptureCartStart, "9001",
       "9001", 9001, Act::PickCell10, "9010"},
      {"start, Esc", &frmWireFeedSetup::cmdAutoCaptStart, &frmWireFeedSetup::txtCaptureCartStart, "9001", "9001",
       9001, Act::Esc, "9001"},
      {"start, close box", &frmWireFeedSetup::cmdAutoCaptStart, &frmWireFeedSetup::txtCaptureCartStart, "9001",
       "9001", 9001, Act::CloseBox, "9001"},
      {"start, empty box, Enter", &frmWireFeedSetup::cmdAutoCaptStart, &frmWireFeedSetup::txtCaptureCartStart, "",
       "0", 0, Act::Enter, "*"},
      {"start, no number, Esc", &frmWireFeedSetup::cmdAutoCaptStart, &frmWireFeedSetup::txtCaptureCartStart,
       "none", "0", 0, Act::Esc, "none"},
      {"index, choose", &frmWireFeedSetup::cmdAutoCaptIndex, &frmWireFeedSetup::txtCaptureCartindex, "9000",
       "9000", 9000, Act::PickCell10, "9009"},
      {"index, hexadecimal, Esc", &frmWireFeedSetup::cmdAutoCaptIndex, &frmWireFeedSetup::txtCaptureCartindex,
       "&H2329", "9001", 9001, Act::Esc, "&H2329"},
      {"index, close box", &frmWireFeedSetup::cmdAutoCaptIndex, &frmWireFeedSetup::txtCaptureCartindex, "9000",
       "9000", 9000, Act::CloseBox, "9000"},
      {"end, down and Enter", &frmWireFeedSetup::cmdAutoCaptEnd, &frmWireFeedSetup::txtCaptureCartEnd, "9099",
       "9099", 9099, Act::DownEnter, "9100"},
      {"end, blanks around, Esc", &frmWireFeedSetup::cmdAutoCaptEnd, &frmWireFeedSetup::txtCaptureCartEnd,
       " 9050 ", "9050", 9050, Act::Esc, " 9050 "},
      {"end, close box", &frmWireFeedSetup::cmdAutoCaptEnd, &frmWireFeedSetup::txtCaptureCartEnd, "9099", "9099",
       9099, Act::CloseBox, "9099"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Other edits of the dialog, and the other two boxes.
    const std::string name = "Edited " + std::to_string(++n);
    plat::SetText(f->txtWireName, name);
    plat::SetText(f->txtAudioActivationThreshold, std::to_string(40 + n));
    std::vector<std::pair<Box, std::string>> others;
    for (Box b : boxes)
      if (b != c.box) {
        // The other two boxes get "70n" and must keep it, so a pick changes only its own box.
        plat::SetText(f->*b, "70" + std::to_string(n));
        others.emplace_back(b, "70" + std::to_string(n));
      }
    plat::SetText(f->*c.box, c.before);

    Seen seen = Browse(f->*c.button, c.act);
    ASSERT_TRUE(seen.shown);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.tag, c.tag);
    if (c.startCart) {
      EXPECT_EQ(seen.selected, c.startCart);
    }
    // Once the click returns, the browser is gone or hidden.
    EXPECT_TRUE(CartBrowserForm.isNull() || !CartBrowserForm->Visible());

    EXPECT_EQ(plat::GetText(f->*c.box), c.after == "*" ? std::to_string(seen.selected) : c.after);
    // The dialog must be the active window again within 10000.
    EXPECT_TRUE(ts::WaitFor([&] { return f->isActiveWindow(); }, 10000));
    EXPECT_TRUE(f->ControlsFilled());
    EXPECT_EQ(plat::GetText(f->txtWireName), name);
    EXPECT_EQ(plat::GetText(f->txtAudioActivationThreshold), std::to_string(40 + n));
    for (auto& [b, text] : others) EXPECT_EQ(plat::GetText(f->*b), text);
  }
}

TEST_F(FeedSetupPickersTest, PickedCartAndOtherEditsReachTheFileWithApply) {
  plat::SetText(f->txtWireName, "Metro Two");
  Seen seen = Browse(f->cmdAutoCaptStart, Act::PickCell10);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(plat::GetText(f->txtCaptureCartStart), "9010");
  // Picking wrote nothing.
  EXPECT_EQ(IniKey("AudioCapture", "StartCartNumber"), "9001");
  EXPECT_EQ(IniKey("General", "Name"), "Metro Wire");
  f->cmdApply_Click();
  ASSERT_FALSE(f->ApplyRefused()) << ::testing::PrintToString(Messages());
  EXPECT_EQ(IniKey("AudioCapture", "StartCartNumber"), "9010");
  // The boxes that were not picked write their fixture values, 9000 and 9099, unchanged.
  EXPECT_EQ(IniKey("AudioCapture", "IndexCartNumber"), "9000");
  EXPECT_EQ(IniKey("AudioCapture", "EndCartNumber"), "9099");
  EXPECT_EQ(IniKey("General", "Name"), "Metro Two");
}

}  // namespace
