// The move or copy cart dialog with real cart files: activation, the
// destination box, its keys, the next empty cart, OK's checks and the
// move or copy itself.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "browser_fixture.h"
#include "frmMoveCopyCart.h"
#include "guimain.h"

using namespace browser_test;

namespace {

class MoveCopyCart : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    Connect();
    Put(100, Filled("SOURCE", 5));
    MakeFile(100, "WAV", "audio of 100");
    MakeFile(100, "TXT", "notes of 100");
  }
  // The dialog lives in a global form pointer that outlasts each showing. Unloading and deleting
  // it here stops one test's state, such as the kept destination number, from reaching the next.
  // The check is there because a test may end without the form ever being created.
  void TearDown() override {
    if (MoveCopyCartForm) {
      MoveCopyCartForm->Unload();
      delete MoveCopyCartForm.data();
    }
    BrowserTest::TearDown();
  }
  // D gives the live form. Showing is false both when no form exists and when the form is loaded
  // but hidden, for example after Cancel.
  static frmMoveCopyCart* D() { return MoveCopyCartForm; }
  static bool Showing() { return MoveCopyCartForm && MoveCopyCartForm->Visible(); }
  // Runs the dialog for `source`; `act` runs once it shows, activated (the
  // destination box has the focus).
  std::string Run(int32_t source, bool move, std::function<void()> act) {
    // Stays false if the dialog never reached the activated state, so the expectation after the
    // call catches a dialog that never showed properly.
    bool ran = false;
    // Visibility alone is not enough: act sends keys to the destination box, so the callback waits
    // until activation has moved the focus there.
    When([] { return Showing() && D()->focusWidget() == D()->txtDestCart; }, [&] {
      ran = true;
      act();
      // When act left the dialog open, Cancel is clicked. Otherwise ShowMoveCopyCart would keep
      // waiting and the test would never get its return value.
      if (Showing()) D()->CancelB->click();
    });
    // Blocks while the callback above runs. The tag is "" after Cancel or an early return, and the
    // destination number's digits after a confirmed move or copy.
    std::string tag = ShowMoveCopyCart(source, move);
    EXPECT_TRUE(ran);
    return tag;
  }
  void TypeDest(const std::string& text) {
    // Cleared first because the box keeps the number from the previous showing, and typing would
    // otherwise add to it.
    D()->txtDestCart->clear();
    Type(D()->txtDestCart, text);
  }
};

TEST_F(MoveCopyCart, NoCartOrAnEmptyCartReturnsAtOnce) {
  // 0 and 10000 lie outside the 1 to 9999 range that OK enforces, and 101 was never given a
  // record. In each case the call returns "" without showing the dialog or any message.
  for (int32_t source : {0, 10000, 101}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(ShowMoveCopyCart(source, true), "");
    EXPECT_FALSE(Showing());
  }
  EXPECT_TRUE(ui.messages.empty());
}

// The move flag passed in picks the option that is checked on opening. A letter key switches it:
// lower-case c works in the destination box, and upper-case M works on another focused control.
TEST_F(MoveCopyCart, ActivationPreselectsAndKeysSwitch) {
  std::string caption;
  bool move = false, copy = false;
  Run(100, true, [&] {
    caption = D()->Caption();
    move = D()->optMove->isChecked();
    Key(D()->txtDestCart, Qt::Key_C, "c");
    copy = D()->optCopy->isChecked();
  });
  EXPECT_EQ(caption, "Move/Copy Cart 100");
  EXPECT_TRUE(move);
  EXPECT_TRUE(copy);
  Run(100, false, [&] {
    copy = D()->optCopy->isChecked();
    D()->PerformActionB->setFocus();  // whichever control has the focus
    Key(D()->focusWidget(), Qt::Key_M, "M");
    move = D()->optMove->isChecked();
  });
  EXPECT_TRUE(copy);
  EXPECT_TRUE(move);
  // Read after the dialog closed: the hidden form still holds its caption, labels and the hidden
  // chkMove box.
  EXPECT_EQ(D()->Caption(), "Move/Copy Cart 100");
  EXPECT_EQ(plat::GetText(D()->Label4), "Destination Cart Number :");
  EXPECT_EQ(plat::GetText(D()->cmdNextCart), "&Next Empty Cart");
  EXPECT_TRUE(D()->chkMove->isHidden());
}

TEST_F(MoveCopyCart, DestinationBoxTakesDigitsOnly) {
  std::string typed;
  Run(100, true, [&] {
    // The letter is dropped as it is typed, so "12a4" leaves "124".
    TypeDest("12a4");
    typed = plat::GetText(D()->txtDestCart);
  });
  EXPECT_EQ(typed, "124");
  // The number typed last stays for the next showing.
  Run(100, true, [&] { typed = plat::GetText(D()->txtDestCart); });
  EXPECT_EQ(typed, "124");
}

TEST_F(MoveCopyCart, PastedTextKeepsItsDigits) {
  // The box shows the cart the confirmation names, and the copy lands there.
  struct Case {
    const char* pasted;
    std::string box;
    std::string confirmed;  // the confirmation's last part; "" for none
    std::string tag;
  } cases[] = {
      {"5.5", "55", "Cart : 100 to Cart : 55", "55"},
      {"1e3", "13", "Cart : 100 to Cart : 13", "13"},
      {"-5", "5", "Cart : 100 to Cart : 5", "5"},
      {"0.4", "04", "Cart : 100 to Cart : 4", "4"},
      {"abc", "", "", ""},
      {"0012", "0012", "Cart : 100 to Cart : 12", "12"},
  };
  // Pasting keeps only the digits, in order: "5.5" gives 55 and "-5" gives 5. The box keeps
  // leading zeros, but the confirmation and the tag use the number, so "0012" becomes cart 12 and
  // "04" becomes cart 4. "abc" leaves the box empty, which brings up the missing-destination
  // message instead of a confirmation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pasted);
    ui.messages.clear();
    ui.answers = {plat::vbYes};
    std::string box;
    std::string tag = Run(100, false, [&] {
      // Selecting everything makes the paste replace the number kept from the previous case
      // instead of adding to it.
      D()->txtDestCart->selectAll();
      QGuiApplication::clipboard()->setText(QString::fromLatin1(c.pasted));
      D()->txtDestCart->paste();
      box = plat::GetText(D()->txtDestCart);
      Key(D()->txtDestCart, Qt::Key_Return, "\r");
    });
    EXPECT_EQ(box, c.box);
    EXPECT_EQ(tag, c.tag);
    ASSERT_EQ(ui.messages.size(), 1u);
    if (c.confirmed.empty())
      EXPECT_EQ(ui.messages[0].text, "You must specify a destination cart no to copy a cart");
    else
      EXPECT_EQ(ui.messages[0].text, "Please confirm that you want to COPY \n" + c.confirmed);
    if (!c.tag.empty()) {
      EXPECT_EQ(Get(std::stoi(c.tag)).Line1.substr(0, 6), "SOURCE");
    }
  }
  // No case wrote to cart 1000 or cart 1, so "1e3" never counted as 1000 and never shrank to 1.
  for (int32_t untouched : {1000, 1}) EXPECT_EQ(Get(untouched).Length, -1) << untouched;
}

TEST_F(MoveCopyCart, NextEmptyCart) {
  for (int32_t c : {1, 2, 4}) Put(c, Filled("FULL", 1));
  Put(9999, Filled("FULL", 1));
  struct Case {
    std::string box;
    std::string after;
  } cases[] = {
      {"", "3"},
      {"3", "5"},
      {"9998", "9998"},  // 9999 is taken
      {"9999", "9999"},
      {"99999999999999999999", "99999999999999999999"},
      {"4294967295", "4294967295"},
  };
  // The search starts just above the box's number, or at 1 when the box is empty. From "": carts 1
  // and 2 are full, so 3. From "3": cart 4 is full, so 5. At 9998 and above nothing free is left
  // up to 9999, so the box keeps what it had, even oversized values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    std::string after;
    Run(100, true, [&] {
      TypeDest(c.box);
      D()->cmdNextCart->click();
      after = plat::GetText(D()->txtDestCart);
    });
    EXPECT_EQ(after, c.after);
  }
  // "n" runs it too, and the box drops the letter.
  std::string after;
  Run(100, true, [&] {
    TypeDest("");
    Key(D()->txtDestCart, Qt::Key_N, "n");
    after = plat::GetText(D()->txtDestCart);
  });
  EXPECT_EQ(after, "3");
  EXPECT_TRUE(ui.messages.empty());
}

// Each bad destination brings one message and leaves the dialog open with the typed text.
// Out-of-range and self-copy messages use the information style under the application title. An
// empty or zero box uses the exclamation style under "Copy Cart Error", and its text says "copy"
// even for a move.
TEST_F(MoveCopyCart, OkChecksTheDestination) {
  struct Case {
    const char* box;
    bool move;
    std::string message;
    int style;
    std::string title;
  } cases[] = {
      {"12000", true, "You must specify a cart from 1 to 9999", plat::vbInformation, "NewsrigServer"},
      {"99999999999", false, "You must specify a cart from 1 to 9999", plat::vbInformation, "NewsrigServer"},
      {"100", true, "You cannot copy a cart onto itself", plat::vbInformation, "NewsrigServer"},
      {"100", false, "You cannot copy a cart onto itself", plat::vbInformation, "NewsrigServer"},
      {"", true, "You must specify a destination cart no to copy a cart", plat::vbExclamation, "Copy Cart Error"},
      {"0", false, "You must specify a destination cart no to copy a cart", plat::vbExclamation, "Copy Cart Error"},
  };
  // Sets the application title that the range and self-copy messages use as their title.
  plat::SetAppTitle("NewsrigServer");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    ui.messages.clear();
    bool stayed = false;
    std::string tag = Run(100, c.move, [&] {
      TypeDest(c.box);
      Key(D()->txtDestCart, Qt::Key_Return, "\r");
      stayed = Showing() && plat::GetText(D()->txtDestCart) == c.box;
    });
    EXPECT_TRUE(stayed);
    EXPECT_EQ(tag, "");
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, c.message);
    EXPECT_EQ(ui.messages[0].style, c.style);
    EXPECT_EQ(ui.messages[0].title, c.title);
  }
  EXPECT_EQ(Get(100).Line1.substr(0, 6), "SOURCE");
}

TEST_F(MoveCopyCart, ConfirmedMoveAndCopy) {
  // "No" keeps the dialog open with its input.
  ui.answers = {plat::vbNo};
  bool stayed = false;
  std::string tag = Run(100, true, [&] {
    TypeDest("200");
    D()->PerformActionB->click();
    stayed = Showing() && plat::GetText(D()->txtDestCart) == "200";
  });
  EXPECT_TRUE(stayed);
  EXPECT_EQ(tag, "");
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Please confirm that you want to MOVE \nCart : 100 to Cart : 200");
  EXPECT_EQ(ui.messages[0].style, plat::vbYesNo | plat::vbQuestion);
  // Answering No writes nothing, so cart 200 is still empty.
  EXPECT_EQ(Get(200).Length, -1);

  // Yes: moved, the destination handed back.
  ui.messages.clear();
  ui.answers = {plat::vbYes};
  tag = Run(100, true, [&] {
    TypeDest("200");
    D()->PerformActionB->click();
  });
  EXPECT_EQ(tag, "200");
  // A move deletes the source record, leaves no files under cart 100's name, and carries both
  // companion files, contents unchanged, to cart 200's base name.
  EXPECT_EQ(Get(100).Length, -1);
  EXPECT_EQ(Get(200).Line1.substr(0, 6), "SOURCE");
  EXPECT_EQ(Names(100), std::vector<std::string>{});
  EXPECT_EQ(ts::ReadFile(plat::ResolvePath(CartFileBase(200) + ".WAV")), "audio of 100");
  EXPECT_EQ(ts::ReadFile(plat::ResolvePath(CartFileBase(200) + ".TXT")), "notes of 100");

  // A copy keeps the source.
  ui.messages.clear();
  ui.answers = {plat::vbYes};
  tag = Run(200, false, [&] {
    TypeDest("300");
    Key(D()->txtDestCart, Qt::Key_Return, "\r");
  });
  EXPECT_EQ(tag, "300");
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages[0].text, "Please confirm that you want to COPY \nCart : 200 to Cart : 300");
  // A copy leaves the source record in place and duplicates the companion files under the new
  // cart's name.
  EXPECT_EQ(Get(200).Line1.substr(0, 6), "SOURCE");
  EXPECT_EQ(Get(300).Line1.substr(0, 6), "SOURCE");
  EXPECT_EQ(ts::ReadFile(plat::ResolvePath(CartFileBase(300) + ".WAV")), "audio of 100");
  // Cancel hands back nothing.
  EXPECT_EQ(Run(300, true, [] { Key(D()->txtDestCart, Qt::Key_Escape); }), "");
}

}  // namespace
