// The cart browser on a scratch cart store: drawing, the repair of found
// audio, moving the selection by keys, buttons, mouse and the jump box,
// activation, and its use as a cart picker.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>

#include "browser_fixture.h"
#include "colorref.h"
#include "frmCartBrowser.h"
#include "frmFindCart.h"
#include "guimain.h"
#include "numtext.h"

using namespace browser_test;

namespace {

// The expected back colour of cells that lie past cart 9999, as checked on the last page.
constexpr int32_t kGrey = static_cast<int32_t>(0x8000000F);
// The back colour that marks the selected cell; ExpectAt requires exactly one cell to have it.
constexpr int32_t kBlue = 0xC00000;

// A key to the browser, as the control with the focus receives it.
void KeyTo(frmCartBrowser* b, int key, const QString& text = QString(), Qt::KeyboardModifiers mods = Qt::NoModifier) {
  // Falls back to the browser itself when no control has the focus; unlike Press it can also send
  // modifiers.
  Key(b->focusWidget() ? b->focusWidget() : b, key, text, mods);
}

// Each test starts connected to the scratch cart store set up by the base fixture.
class CartBrowser : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    Connect();
  }
  void TearDown() override {
    // QPointer skips forms already destroyed during the test, for example after the close box;
    // each surviving form is unloaded before it is deleted.
    for (QPointer<plat::Form> f : {QPointer<plat::Form>(CartBrowserForm), QPointer<plat::Form>(GoodInputBoxForm),
                                   QPointer<plat::Form>(FindCartForm)})
      if (f) {
        f->Unload();
        delete f.data();
      }
    BrowserTest::TearDown();
  }
  // The browser loaded and shown with `tag` as its tag text.
  frmCartBrowser* Open(const std::string& tag = "") {
    // Waits up to ten seconds for Activated, because activation is what moves the selection to the
    // tag's cart.
    frmCartBrowser* b = CartBrowserWindow();
    b->SetTag(tag);
    b->Show();
    EXPECT_TRUE(ts::WaitFor([&] { return b->Activated; }, 10000));
    return b;
  }
  // Cells are numbered 1 to 19; cell 0 is a hidden template and is never read here.
  std::string Cell(frmCartBrowser* b, int i) { return plat::GetText(b->CartNameL[i]); }
  int32_t Back(frmCartBrowser* b, int i) { return plat::BackColor(b->CartNameL[i]); }
  int32_t Fore(frmCartBrowser* b, int i) { return plat::ForeColor(b->CartNameL[i]); }
  // Presses a key, as the control with the focus receives it.
  void Press(frmCartBrowser* b, int key, const QString& text = QString()) {
    Key(b->focusWidget() ? b->focusWidget() : b, key, text);
  }
  // The answer is arranged before J is pressed, since the input box opens and is answered during
  // the key press.
  void Jump(frmCartBrowser* b, const std::string& text) {
    AnswerInputBox(text);
    Press(b, Qt::Key_J, "j");
  }
  // Where the selection is: top cart, selected cell, and the one blue cell.
  void ExpectAt(frmCartBrowser* b, int32_t top, int32_t index) {
    EXPECT_EQ(b->TopCart, top);
    EXPECT_EQ(b->SelectedIndex, index);
    for (int i = 1; i <= 19; ++i) EXPECT_EQ(Back(b, i) == kBlue, i == index) << "cell " << i;
  }
  // Pads a line to 20 characters; callers pass strings of at most 20 characters.
  static std::string Pad(const std::string& s) { return s + std::string(20 - s.size(), ' '); }
};

// CartBrowserWindow loads the browser hidden and sets CartBrowserOpen; Unload clears it again.
TEST_F(CartBrowser, LayoutAndLoad) {
  frmCartBrowser* b = CartBrowserWindow();
  EXPECT_TRUE(CartBrowserOpen);
  EXPECT_FALSE(b->Visible());
  EXPECT_EQ(b->Caption(), "Cart Browser");
  EXPECT_EQ(b->Left(), 30);
  EXPECT_EQ(b->Top(), 30);
  EXPECT_EQ(plat::GetLeft(b->fraCarts), 60);
  EXPECT_EQ(plat::GetTop(b->fraCarts), 420);
  for (int i = 1; i <= 19; ++i) {
    // Cells are stacked 240 apart while each is 255 high, so neighbouring cells overlap by 15.
    EXPECT_EQ(plat::GetTop(b->CartNameL[i]), (i - 1) * 240);
    EXPECT_EQ(plat::GetWidth(b->CartNameL[i]), 4200);
    EXPECT_EQ(plat::GetHeight(b->CartNameL[i]), 255);
  }
  EXPECT_TRUE(b->CartNameL[0]->isHidden());
  EXPECT_EQ(plat::GetTop(b->cmdBigScroll[0]), 420);
  EXPECT_EQ(plat::GetTop(b->cmdSmallScroll[0]), 900);
  EXPECT_EQ(plat::GetTop(b->cmdSmallScroll[1]), 4020);
  EXPECT_EQ(plat::GetTop(b->cmdBigScroll[1]), 4500);
  EXPECT_EQ(plat::GetLeft(b->cmdBigScroll[1]), 4320);
  for (QPushButton* arrow : {b->cmdBigScroll[0], b->cmdBigScroll[1], b->cmdSmallScroll[0], b->cmdSmallScroll[1]})
    EXPECT_FALSE(arrow->icon().isNull()) << arrow->objectName().toStdString();
  // Toolbar: keys, tooltips and pictures in order.
  const char* keys[] = {"SELECT", "PLAY", "JUMP", "FIND", "MOVE", "COPY", "EDIT", "DELETE"};
  const char* tips[] = {"Select Highlighted Cart", "Play Selected Cart", "Jump to a numbered cart",
                        "Find a cart by a text search", "Move Highlighted Cart", "Copy Highlighted Cart",
                        "Edit the highlighted Cart", "Delete Highlighted Cart"};
  for (int k = 0; k < 8; ++k) {
    QAction* a = b->ToolbarButton(keys[k]);
    ASSERT_NE(a, nullptr) << keys[k];
    EXPECT_EQ(a->toolTip().toStdString(), tips[k]);
    EXPECT_FALSE(a->icon().isNull()) << keys[k];
  }
  // No audio editor configured: EDIT disabled.
  EXPECT_FALSE(b->ToolbarButton("EDIT")->isEnabled());
  // Separators are recorded as "-", so the whole menu, including its final item with empty text,
  // is compared in one vector.
  std::vector<std::string> items;
  for (QAction* a : b->mnuCartActions->actions()) items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"&Select", "&Play", "&Record", "-", "&Title then Record", "-",
                                             "&Import", "-", "&Move", "&Copy", "-", "Re&name", "-", "&Delete",
                                             "-", ""}));
  EXPECT_FALSE(b->MnuDetails->isEnabled());
  // First page: cell 1 is cart 1, selected.
  EXPECT_EQ(Cell(b, 1).substr(0, 9), " 00001 : ");
  EXPECT_EQ(Back(b, 1), kBlue);
  EXPECT_EQ(Fore(b, 1), 0xFFFFFF);
  EXPECT_EQ(Back(b, 2), EmptyCart.BackColor);
  b->Unload();
  EXPECT_FALSE(CartBrowserOpen);
}

// A cell's text is the nine-character prefix followed by the cart's lines; most cases come to 40
// characters after the prefix.
TEST_F(CartBrowser, CellTextsAndColours) {
  struct Case {
    const char* what;
    std::string l1, l2, l3;
    std::string text;
  } cases[] = {
      {"first line only", Pad("NEWS AT TEN"), Pad(""), Pad(""), " 00042 : NEWS AT TEN" + std::string(29, ' ')},
      {"blank first line", Pad(""), Pad("NEWS AT TEN"), Pad(""), " 00042 : " + Pad("NEWS AT TEN") + Pad("NEWS AT TEN")},
      {"third line only", Pad(""), Pad(""), Pad("LATE"), " 00042 : " + Pad("LATE") + Pad("")},
      {"no blank early", "ABCDEFGHIJKLMNOPQRST", "UVWXYZ0123 X        ", Pad(""),
       " 00042 : ABCDEFGHIJKLMNOPQRSTUVWXYZ0123 X   " + std::string(" ") + "     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CartCellText(42, c.l1, c.l2, c.l3), c.text);
  }
  // The case with no blank early line yields 41 characters after the prefix: 20 + 15 + 1 + 5, so 9
  // + 41 = 50 in all.
  EXPECT_EQ(CartCellText(42, "ABCDEFGHIJKLMNOPQRST", "UVWXYZ0123 X        ", Pad("")).size(), 9u + 41);

  CartInfo info = Filled("NEWS AT TEN", 3);
  info.BackColor = 0x0000FF;
  info.ForeColor = static_cast<int32_t>(0x80000008);
  Put(42, info);
  // Tag 30 gives top 29, so cart 42 lands in cell 42 - 29 = 13.
  frmCartBrowser* b = Open("30");
  ExpectAt(b, 29, 1);
  EXPECT_EQ(Cell(b, 13), " 00042 : NEWS AT TEN" + std::string(29, ' '));
  EXPECT_EQ(b->CellTag(13), "42");
  EXPECT_EQ(Back(b, 13), 0x0000FF);
  EXPECT_EQ(Fore(b, 13), static_cast<int32_t>(0x80000008));
  // The stored 0x0000FF appears as pure red, so the low byte of a colour value is its red part.
  EXPECT_EQ(b->CartNameL[13]->palette().color(QPalette::Window), QColor(255, 0, 0));
  // The high-bit fore colour is expected to resolve to the application palette's Text colour
  // rather than being used as raw RGB.
  EXPECT_EQ(b->CartNameL[13]->palette().color(QPalette::WindowText),
            QGuiApplication::palette().color(QPalette::Text));
  // Cart 41 has no record, so its cell carries tag "0" and 40 spaces after the prefix.
  EXPECT_EQ(b->CellTag(12), "0");
  EXPECT_EQ(Cell(b, 12), " 00041 : " + std::string(40, ' '));
}

TEST_F(CartBrowser, EmptyRecordWithAudioIsRepairedStoredAndShown) {
  // Cart 42 has an empty record but a 12.5-second wave file; opening the browser on its page
  // stores a repaired record.
  MakeFile(42, "WAV", WavBytes(12.5));
  // A file of no playable sound is not taken for audio.
  MakeFile(43, "WAV", "not a wave file");
  frmCartBrowser* b = Open("30");
  CartInfo stored = Get(42);
  EXPECT_EQ(stored.Line1, std::string(20, '*'));
  EXPECT_EQ(stored.Line2, Pad("New Audio Found"));
  EXPECT_EQ(stored.Line3, std::string(20, '*'));
  for (float v : {stored.Length, stored.EndPoint, stored.PlayLength, stored.CuePoint3}) EXPECT_FLOAT_EQ(v, 12.5f);
  EXPECT_EQ(stored.CuePoint1, 0);
  EXPECT_EQ(stored.CuePoint2, 0);
  EXPECT_EQ(Cell(b, 13), " 00042 : " + std::string(20, '*') + "New Audio Found     ");
  EXPECT_EQ(b->CellTag(13), "42");
  // The unplayable file leaves cart 43's length at -1, and its cell still counts as empty with tag
  // "0".
  EXPECT_EQ(Get(43).Length, -1);
  EXPECT_EQ(b->CellTag(14), "0");
}

TEST_F(CartBrowser, LineAndPageMovesAtTheEdges) {
  frmCartBrowser* b = Open();
  ExpectAt(b, 0, 1);
  // Moves stop at the edges: Up on cart 1 and PageUp from top 0 both leave the view on the first
  // page.
  Press(b, Qt::Key_Up);  // Up on cart 1
  ExpectAt(b, 0, 1);
  Press(b, Qt::Key_Down);
  ExpectAt(b, 0, 2);
  Press(b, Qt::Key_PageUp);  // from 0: cell 1
  ExpectAt(b, 0, 1);
  for (int k = 0; k < 18; ++k) Press(b, Qt::Key_Down);
  ExpectAt(b, 0, 19);
  // Down from cell 19 scrolls the view by one line and keeps cell 19 selected.
  Press(b, Qt::Key_Down);  // scrolls a line
  ExpectAt(b, 1, 19);
  Press(b, Qt::Key_Up);
  ExpectAt(b, 1, 18);

  // End: the last page with cart 9999 selected; Down there does nothing.
  Press(b, Qt::Key_End);
  // End shows the last page: top 9980 puts cart 9999 in cell 19.
  ExpectAt(b, 9980, 19);
  EXPECT_EQ(Cell(b, 19).substr(0, 9), " 09999 : ");
  Press(b, Qt::Key_Down);
  ExpectAt(b, 9980, 19);
  Press(b, Qt::Key_PageDown);  // on the last page
  ExpectAt(b, 9980, 19);
  Press(b, Qt::Key_Home);
  ExpectAt(b, 0, 1);
  // The small arrows move the selected cell and the big arrows move the page by 19 carts, keeping
  // the cell.
  ClickButton(b->cmdSmallScroll[1]);
  ClickButton(b->cmdSmallScroll[1]);
  ExpectAt(b, 0, 3);
  ClickButton(b->cmdBigScroll[1]);
  ExpectAt(b, 19, 3);
  ClickButton(b->cmdBigScroll[0]);
  ExpectAt(b, 0, 3);
  ClickButton(b->cmdSmallScroll[0]);
  ExpectAt(b, 0, 2);

  struct Case {
    const char* jump;  // a cart that starts a page at jump - 1
    int key;
    int32_t top, index;
  } cases[] = {
      {"9962", Qt::Key_PageDown, 9980, 1},  // 9961 + 19 = 9980, cell kept
      {"11", Qt::Key_PageUp, 0, 1},         // from 10
      {"41", Qt::Key_PageUp, 21, 1},        // from 40, cell kept
      {"100", Qt::Key_PageDown, 118, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jump);
    // End first ensures the jump target is off the shown page, so the jump scrolls to put the cart
    // in cell 1 rather than just moving the cell.
    Press(b, Qt::Key_End);  // off the page of the jump
    Jump(b, c.jump);
    ASSERT_EQ(b->TopCart, static_cast<int32_t>(plat::NumericValue(c.jump)) - 1);
    Press(b, c.key);
    ExpectAt(b, c.top, c.index);
  }
  // Page moves keep a selected cell other than 1.
  Jump(b, "45");
  Press(b, Qt::Key_Down);
  Press(b, Qt::Key_Down);
  ExpectAt(b, 44, 3);
  Press(b, Qt::Key_PageUp);
  ExpectAt(b, 25, 3);
}

TEST_F(CartBrowser, Cart9999FromAnotherPageAndGreyCells) {
  Put(9999, Filled("LAST", 1));
  frmCartBrowser* b = Open();
  Jump(b, "9999");
  // Jumping to 9999 puts it in cell 1 with top 9998, leaving cells 2 to 19 past the last cart.
  ExpectAt(b, 9998, 1);
  EXPECT_EQ(Cell(b, 1).substr(0, 13), " 09999 : LAST");
  EXPECT_EQ(b->CellTag(1), "9999");
  for (int i = 2; i <= 19; ++i) {
    EXPECT_EQ(Cell(b, i), "") << i;
    EXPECT_EQ(b->CellTag(i), "0");
    EXPECT_EQ(Back(b, i), kGrey);
    // Cells past the last cart are blank, tagged "0", and drawn grey on kGrey.
    EXPECT_EQ(Fore(b, i), 0x7A7A7A);
  }
  // A grey cell selected with the mouse turns blue; left, it takes the
  // empty cart's colours.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // A left press on cell 5 selects it even though no cart is shown there.
  QApplication::sendEvent(b->CartNameL[5], &press);
  ExpectAt(b, 9998, 5);
  Press(b, Qt::Key_Up);
  ExpectAt(b, 9998, 4);
  // Once deselected, the cell takes the empty cart's colours rather than grey again.
  EXPECT_EQ(Back(b, 5), EmptyCart.BackColor);
  EXPECT_EQ(Fore(b, 5), EmptyCart.ForeColor);
  EXPECT_EQ(Back(b, 1), Get(9999).BackColor);
}

TEST_F(CartBrowser, JumpBox) {
  frmCartBrowser* b = Open();
  std::string prompt;
  // The handler runs once the input box is shown, records its prompt, caption and initial text,
  // then answers 7 with Return.
  When([] { return GoodInputBoxForm && GoodInputBoxForm->Visible(); }, [&] {
    prompt = plat::GetText(GoodInputBoxForm->Label1) + "|" + GoodInputBoxForm->Caption() + "|" +
             plat::GetText(GoodInputBoxForm->Text1);
    Type(GoodInputBoxForm->Text1, "7");
    Key(GoodInputBoxForm->Text1, Qt::Key_Return, "\r");
  });
  Press(b, Qt::Key_J, "j");
  // The text field starts empty, so the recorded value ends with the separator.
  EXPECT_EQ(prompt, "Enter Cart Number to jump to\n(Maximum = 9999)|Jump to Cart|");
  // Cart 7 is on the shown first page, so only the selected cell moves and the view stays at top
  // 0.
  ExpectAt(b, 0, 7);
  // The toolbar's JUMP does the same.
  AnswerInputBox("500");
  ChooseItem(b->ToolbarButton("JUMP"));
  ExpectAt(b, 499, 1);

  // A number on the shown page moves the cell to number - TopCart, rounded half to even: 12.5 - 11
  // = 1.5 gives 2, 13.5 - 11 = 2.5 also gives 2, and 14.4 - 11 = 3.4 gives 3.
  struct Case {
    const char* text;
    int32_t top, index;
  } cases[] = {
      {"0.5", 499, 1},   // rounds to no cell: nothing changes
      {"ABC", 499, 1},   // no number
      {"-5", 499, 1},
      {"", 499, 1},
      {"1e10", 9998, 1},  // beyond the last cart: the last cart
      {"9e99", 9998, 1},
      {"12", 11, 1},
      {"12.5", 11, 2},   // on the page: cell 1.5, a half to the even cell
      {"13.5", 11, 2},
      {"14.4", 11, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Jump(b, c.text);
    ExpectAt(b, c.top, c.index);
  }
  // On the first page, 0.5 would be the hidden template cell.
  Press(b, Qt::Key_Home);
  Press(b, Qt::Key_Down);
  Jump(b, "0.5");
  ExpectAt(b, 0, 2);
  Jump(b, "0.7");
  ExpectAt(b, 0, 1);
  EXPECT_TRUE(b->CartNameL[0]->isHidden());
  // Cancelled: nothing changes.
  AnswerInputBox("", true);
  Press(b, Qt::Key_J, "J");
  ExpectAt(b, 0, 1);
}

// Each showing moves to its tag's cart once; a tag past 9999 is rewritten to 9999, and a tag of
// "0", empty or not a number leaves the previous case's page.
TEST_F(CartBrowser, ActivationGoesToTheTagOncePerShowing) {
  struct Case {
    const char* tag;
    int32_t top, index;
    const char* tagAfter;
  } cases[] = {
      {"12345", 9998, 1, "9999"},
      {"0", 9998, 1, "0"},   // the page of the last use
      {"", 9998, 1, ""},
      {"ABC", 9998, 1, "ABC"},
      {"300", 299, 1, "300"},
      {"&H20", 31, 1, "&H20"},
  };
  frmCartBrowser* b = CartBrowserWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    b->SetTag(c.tag);
    b->Show();
    ASSERT_TRUE(ts::WaitFor([&] { return b->Activated; }, 10000));
    ExpectAt(b, c.top, c.index);
    EXPECT_EQ(b->Tag(), c.tagAfter);
    // Escape hides the browser, resets its tag to "0" and clears Activated, so the next Show
    // activates afresh.
    Press(b, Qt::Key_Escape);
    EXPECT_FALSE(b->Visible());
    EXPECT_EQ(b->Tag(), "0");
    EXPECT_FALSE(b->Activated);
  }
  // A later activation while shown leaves the selection alone.
  b->SetTag("500");
  b->Show();
  ASSERT_TRUE(ts::WaitFor([&] { return b->Activated; }, 10000));
  Press(b, Qt::Key_Down);
  b->SetTag("900");
  // A second activation while still shown ignores the new tag 900 and keeps top 499 at cell 2.
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(b, &activate);
  ExpectAt(b, 499, 2);
  // A cart on the page shown goes to its cell.
  Press(b, Qt::Key_Escape);
  // With top 499 the page shows carts 500 to 518, so cart 510 is selected in cell 510 - 499 = 11
  // without scrolling.
  b->SetTag("510");
  b->Show();
  ASSERT_TRUE(ts::WaitFor([&] { return b->Activated; }, 10000));
  ExpectAt(b, 499, 11);
}

TEST_F(CartBrowser, KeysWhicheverControlHasTheFocus) {
  // Tag 20 gives top 19; each control in turn must forward the keys to the browser.
  frmCartBrowser* b = Open("20");
  ExpectAt(b, 19, 1);
  for (QWidget* target : {static_cast<QWidget*>(b), static_cast<QWidget*>(b->cmdBigScroll[0]),
                          static_cast<QWidget*>(b->cmdSmallScroll[1])}) {
    SCOPED_TRACE(target->objectName().toStdString());
    target->setFocus();
    ASSERT_EQ(b->focusWidget(), target);
    Press(b, Qt::Key_Down);
    ExpectAt(b, 19, 2);
    Press(b, Qt::Key_Up);
    ExpectAt(b, 19, 1);
    // Page keys act once and go on to the control.
    Press(b, Qt::Key_PageDown);
    ExpectAt(b, 38, 1);
    Press(b, Qt::Key_PageUp);
    ExpectAt(b, 19, 1);
  }
  // Function keys and play change nothing; F and f open the search window,
  // and leaving it without a pick keeps the selection.
  b->setFocus();
  for (int key : {Qt::Key_F5, Qt::Key_F8, Qt::Key_F12}) Press(b, key);
  Press(b, Qt::Key_Space, " ");
  for (const char* letter : {"f", "F"}) {
    bool shown = false;
    // The handler presses Escape in the search window, so it closes without a pick.
    When([] { return FindCartForm && FindCartForm->Visible(); },
         [&shown] {
           shown = FindCartForm && FindCartForm->Visible();
           if (!shown) return;
           QWidget* w = FindCartForm->focusWidget() ? FindCartForm->focusWidget() : FindCartForm.data();
           Key(w, Qt::Key_Escape);
         });
    Press(b, Qt::Key_F, letter);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(FindCartForm && FindCartForm->Visible());
  }
  ExpectAt(b, 19, 1);
  EXPECT_TRUE(b->Visible());
  // Ctrl with Shift and F4 is no close; Ctrl+F4 unloads.
  Press(b, Qt::Key_F4);
  KeyTo(b, Qt::Key_F4, QString(), Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(b->IsLoaded());
  KeyTo(b, Qt::Key_F4, QString(), Qt::ControlModifier);
  EXPECT_FALSE(b->IsLoaded());
  EXPECT_FALSE(CartBrowserOpen);
}

TEST_F(CartBrowser, RightClickSelectsAndOpensTheMenu) {
  frmCartBrowser* b = Open("10");
  // Cart 10 is on the first page, so tag 10 selects cell 10 without scrolling.
  ExpectAt(b, 0, 10);  // on the first page
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  // A right press selects cell 4 before the cart menu opens.
  QApplication::sendEvent(b->CartNameL[4], &press);
  ExpectAt(b, 0, 4);
  EXPECT_TRUE(ts::WaitFor([&] { return b->mnuCartActions->isVisible(); }, 5000));
  EXPECT_EQ(b->mnuCartActions->defaultAction(), b->mnuSelect);
  EXPECT_EQ(b->MnuDetails->text().toStdString(), "No Audio in this cart");
  b->mnuCartActions->hide();
  // "&Select" chooses the cart.
  ChooseItem(b->mnuSelect);
  EXPECT_FALSE(b->Visible());
  EXPECT_EQ(b->Tag(), "4");
}

// PickCart shows the browser modally on the given cart and returns the pick: cart 9010 sits in
// cell 1, so Down with Enter gives 9011, a double-click on cell 3 gives 9012, Escape gives "0" and
// the close box gives an empty string.
TEST_F(CartBrowser, PickerContract) {
  struct Case {
    const char* what;
    std::function<void(frmCartBrowser*)> act;
    std::string result;
  } cases[] = {
      {"Enter", [](frmCartBrowser* b) { KeyTo(b, Qt::Key_Down); KeyTo(b, Qt::Key_Return, "\r"); }, "9011"},
      {"double-click",
       [](frmCartBrowser* b) {
         QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
         QApplication::sendEvent(b->CartNameL[3], &dbl);
       },
       "9012"},
      {"SELECT", [](frmCartBrowser* b) { b->ToolbarButton("SELECT")->trigger(); }, "9010"},
      {"Esc", [](frmCartBrowser* b) { KeyTo(b, Qt::Key_Escape); }, "0"},
      {"close box", [](frmCartBrowser* b) { b->close(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool modal = false;
    When([] { return CartBrowserForm && CartBrowserForm->Visible() && CartBrowserForm->Activated; },
         [&] {
           modal = CartBrowserForm->isModal();
           EXPECT_EQ(CartBrowserForm->SelectedCart(), 9010);
           c.act(CartBrowserForm);
         });
    EXPECT_EQ(PickCart("9010"), c.result);
    EXPECT_TRUE(modal);
  }
  // After the close box the browser loads anew, hidden, on first use.
  EXPECT_TRUE(CartBrowserForm.isNull() || !CartBrowserForm->IsLoaded());
  frmCartBrowser* again = CartBrowserWindow();
  EXPECT_TRUE(CartBrowserOpen);
  EXPECT_FALSE(again->Visible());
  EXPECT_EQ(again->TopCart, 0);
}

TEST_F(CartBrowser, PickerTakesOverABrowserShowingOnItsOwn) {
  frmCartBrowser* b = Open("100");
  ExpectAt(b, 99, 1);
  int shown = 0;
  // The handler counts every visible browser window at the moment the shown browser turns modal,
  // then picks with Enter.
  When([&] { return b->Visible() && b->Activated && b->isModal(); },
       [&] {
         for (QWidget* w : QApplication::topLevelWidgets())
           if (w->objectName() == "frmCartBrowser" && w->isVisible()) ++shown;
         KeyTo(b, Qt::Key_Return, "\r");
       });
  EXPECT_EQ(PickCart("40"), "40");
  // Only one browser window is visible, and it is the same form, so the picker reuses the browser
  // already shown instead of opening a second one.
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(CartBrowserForm.data(), b);
}

}  // namespace
