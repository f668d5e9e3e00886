// The cart browser's commands on a scratch cart store: the popup menu's
// states, rename, delete, import, move, find and title then record.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>

#include <filesystem>

#include "browser_fixture.h"
#include "frmCartBrowser.h"
#include "frmFindCart.h"
#include "frmMoveCopyCart.h"
#include "GeneralFunctions.h"
#include "NewsrigServerAPI.h"
#include "guimain.h"
#include "numtext.h"

using namespace browser_test;

namespace {

// Fixture over the scratch cart store: each test connects first, then edits carts only in the
// range 100 to 199. So cart 150 is editable and cart 250 is not.
class CartCommands : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    Connect();
    // This range decides which popup items are enabled. Carts 150 to 152 fall inside it, and 250
    // and 251 fall outside.
    EditableFirstCart = 100;
    EditableLastCart = 199;
  }
  void TearDown() override {
    // A QPointer turns null once its form has been deleted, so only forms still alive are unloaded
    // and freed. This stops one test's browser or dialogs from leaking into the next test.
    for (QPointer<plat::Form> f : {QPointer<plat::Form>(CartBrowserForm), QPointer<plat::Form>(GoodInputBoxForm),
                                   QPointer<plat::Form>(MoveCopyCartForm), QPointer<plat::Form>(FindCartForm)})
      if (f) {
        f->Unload();
        delete f.data();
      }
    // Resetting the range to zero means no later test inherits an editable range.
    EditableFirstCart = EditableLastCart = 0;
    BrowserTest::TearDown();
  }
  // The browser shown at `cart` (its tag text), that cart selected.
  frmCartBrowser* Open(int32_t cart) {
    frmCartBrowser* b = CartBrowserWindow();
    b->SetTag(std::to_string(cart));
    b->Show();
    EXPECT_TRUE(ts::WaitFor([&] { return b->Activated; }, 10000));
    EXPECT_EQ(b->SelectedCart(), cart);
    return b;
  }
  // Sends a right-button press at (5,5) inside cell `i`. The wait ensures the popup has been
  // shown, so its items have their enabled states; hiding it lets the test read those states
  // without the menu staying up.
  void RightClick(frmCartBrowser* b, int i) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(b->CartNameL[i], &press);
    EXPECT_TRUE(ts::WaitFor([&] { return b->mnuCartActions->isVisible(); }, 5000));
    b->mnuCartActions->hide();
  }
  // The texts of the recorded message boxes, in the order they were raised.
  std::vector<std::string> Texts() {
    std::vector<std::string> t;
    for (auto& m : ui.messages) t.push_back(m.text);
    return t;
  }
};

TEST_F(CartCommands, PopupMenuStates) {
  struct Case {
    const char* name;
    int32_t cart;
    bool filled, audio;
    bool del, imp, move, rename, record;
    const char* details;
  };
  // For example, cart 151 has an audio file but no record, so delete and import are on while move
  // is off. Cart 152 has both a record and audio, so import is off and move is on.
  const Case cases[] = {
      {"empty, no audio, in range", 150, false, false, false, true, false, true, true, "No Audio in this cart"},
      {"empty, silent audio, in range", 151, false, true, true, true, false, true, true, "No Audio in this cart"},
      {"filled, in range", 152, true, true, true, false, true, true, true, "Length : "},
      {"filled, outside", 250, true, true, false, false, true, false, false, "Length : "},
      {"empty with audio, outside", 251, false, true, false, false, true, false, false, "No Audio in this cart"},
  };
  // Every cart is created before the browser opens, so its first draw already sees them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.filled) Put(c.cart, Filled("NEWS", 12.5f));
    // A file with no playable sound: the redraw does not repair the record.
    if (c.audio) MakeFile(c.cart, "WAV", c.filled ? WavBytes(1) : std::string("RIFF"));
  }
  frmCartBrowser* b = Open(150);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Go to the cart through the jump box.
    AnswerInputBox(std::to_string(c.cart));
    Key(b->focusWidget() ? b->focusWidget() : b, Qt::Key_J, "j");
    ASSERT_EQ(b->SelectedCart(), c.cart);
    RightClick(b, b->SelectedIndex);
    EXPECT_EQ(b->mnuDelete->isEnabled(), c.del);
    EXPECT_EQ(b->mnuImport->isEnabled(), c.imp);
    // Move, copy and play are only checked below 200, so the table's move flags for 250 and 251
    // are not asserted.
    if (c.cart < 200) {
      EXPECT_EQ(b->mnuMove->isEnabled(), c.move);
      EXPECT_EQ(b->mnuCopy->isEnabled(), c.move);
      EXPECT_EQ(b->mnuPlay->isEnabled(), c.move);
    }
    EXPECT_EQ(b->mnuRename->isEnabled(), c.rename);
    EXPECT_EQ(b->mnuRecord->isEnabled(), c.record);
    EXPECT_TRUE(b->mnuTitleRecord->isEnabled());
    // The details item is only a label and is never selectable. Its text starts with "Length : "
    // for a filled cart and with "No Audio in this cart" otherwise.
    EXPECT_FALSE(b->MnuDetails->isEnabled());
    EXPECT_EQ(b->MnuDetails->text().toStdString().rfind(c.details, 0), 0u) << b->MnuDetails->text().toStdString();
    EXPECT_EQ(b->mnuCartActions->defaultAction(), b->mnuSelect);
  }
}

TEST_F(CartCommands, RenameAnEmptyCart) {
  struct Case {
    const char* typed;
    const char* line1;
  };
  // The second case answers the rename box with nothing, which still writes a record.
  for (const Case& c : {Case{"WEATHER", "WEATHER"}, Case{"", ""}}) {
    SCOPED_TRACE(c.typed);
    frmCartBrowser* b = Open(120);
    AnswerInputBox(c.typed);
    ChooseItem(b->mnuRename);
    CartInfo info = Get(120);
    EXPECT_EQ(info.Length, 0);
    EXPECT_EQ(info.PlayLength, 0);
    // Line1 is padded with spaces to 20 characters: "WEATHER" gets 13 spaces, and an empty answer
    // gives 20 spaces.
    EXPECT_EQ(info.Line1, std::string(c.line1) + std::string(20 - std::string(c.line1).size(), ' '));
    EXPECT_EQ(info.Line2, std::string(20, ' '));
    // Once the record exists, the cell's tag holds the cart number. The popup then treats the cart
    // as filled: move is on and import is off.
    EXPECT_EQ(b->CellTag(b->SelectedIndex), "120");
    RightClick(b, b->SelectedIndex);
    EXPECT_TRUE(b->mnuMove->isEnabled());
    EXPECT_FALSE(b->mnuImport->isEnabled());
    // Removes cart 120 again so the next case starts from an empty cart.
    DeleteCart(120, true, true);
  }
}

// A cart changed while its rename box was open: the operator is told, and
// the change stays as it was made, without the new name.
TEST_F(CartCommands, RenameOffersTheTrimmedDescriptionAndWritesNothingOverAChangeMadeMeanwhile) {
  // The description has two leading spaces, which the rename box must leave out of the offered
  // text.
  Put(130, Filled("  OLD NAME", 12.5f));
  frmCartBrowser* b = Open(130);
  std::string offered;
  // The handler runs while the rename box is open. It rewrites the cart with length 30 and a green
  // back colour before typing the new name and pressing Return.
  When([] { return GoodInputBoxForm && GoodInputBoxForm->Visible(); }, [&] {
    offered = GoodInputBoxForm->Text1->text().toStdString();
    EXPECT_EQ(GoodInputBoxForm->Caption(), "Rename Cart");
    // Something else changes the cart while the box is open.
    CartInfo other = Get(130);
    other.Length = other.PlayLength = other.EndPoint = 30;
    other.BackColor = 0x00FF00;
    WriteCartInfo(other, 130);
    QLineEdit* e = GoodInputBoxForm->Text1;
    e->selectAll();
    Type(e, "NEW NAME");
    Key(e, Qt::Key_Return, "\r");
  });
  // Cleared so that only messages raised by the rename are compared.
  ui.messages.clear();
  ChooseItem(b->mnuRename);
  EXPECT_EQ(offered, "OLD NAME");
  EXPECT_EQ(Texts(), std::vector<std::string>{"Cart 130 has changed in the meantime, so nothing was done."});
  CartInfo info = Get(130);
  // Line1 keeps its leading spaces, which shows that nothing was written over the change.
  EXPECT_EQ(info.Line1.substr(0, 10), "  OLD NAME");
  EXPECT_EQ(info.Length, 30);
  EXPECT_EQ(info.PlayLength, 30);
  EXPECT_EQ(info.BackColor, 0x00FF00);
}

TEST_F(CartCommands, Delete) {
  Put(140, Filled("GOES", 1));
  MakeFile(140, "WAV", WavBytes(1));
  // Cart 141 has neither record nor audio, so delete asks nothing and does nothing.
  frmCartBrowser* b = Open(141);  // empty, no audio
  ChooseItem(b->mnuDelete);
  EXPECT_TRUE(ui.messages.empty());
  // No: nothing happens; Yes deletes.
  AnswerInputBox("140");
  Key(b->focusWidget() ? b->focusWidget() : b, Qt::Key_J, "j");
  ui.answers = {plat::vbNo};
  ChooseItem(b->mnuDelete);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Are you sure you want to delete cart 140?");
  // The question defaults to its second button, No.
  EXPECT_EQ(ui.messages[0].style, plat::vbYesNo | plat::vbQuestion | plat::vbDefaultButton2);
  EXPECT_EQ(Get(140).Length, 1);
  ui.answers = {plat::vbYes};
  ChooseItem(b->mnuDelete);
  // A Length of -1 means the record is gone, and a negative file length means the audio file was
  // removed too.
  EXPECT_EQ(Get(140).Length, -1);
  EXPECT_LT(SafeFileLen(CartAudioFile(140)), 0);
  // The toolbar deletes outside the editable range too.
  Put(300, Filled("FAR", 1));
  AnswerInputBox("300");
  Key(b->focusWidget() ? b->focusWidget() : b, Qt::Key_J, "j");
  ui.messages.clear();
  ui.answers = {plat::vbYes};
  ChooseItem(b->ToolbarButton("DELETE"));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Are you sure you want to delete cart 300?"});
  EXPECT_EQ(Get(300).Length, -1);
}

TEST_F(CartCommands, ImportMorningNews) {
  ts::ScratchDir src{"audio"};
  std::string file = src / "Morning News.wav";
  ts::WriteFile(file, WavBytes(2.5));
  frmCartBrowser* b = Open(9050);
  // The file chooser returns this file, and Yes answers the question about deleting the original.
  ui.files = {file};
  ui.answers = {plat::vbYes};
  ChooseItem(b->mnuImport);
  // The chooser offers every file and wave files, the latter selected.
  ASSERT_EQ(ui.fileFilters.size(), 1u);
  // The filter string is made of description|pattern pairs. Index 2, counted from 1, selects the
  // wave files.
  EXPECT_EQ(ui.fileFilters[0], "All Files (*.*)|*.*|Wav Files(*.WAV)|*.WAV|");
  EXPECT_EQ(ui.fileFilterIndexes[0], 2);
  EXPECT_EQ(ts::ReadFile(plat::ResolvePath(CartAudioFile(9050))), WavBytes(2.5));
  CartInfo info = Get(9050);
  // Line1 is the file name without its extension, padded to 20 characters.
  EXPECT_EQ(info.Line1, "Morning News        ");
  EXPECT_NEAR(info.Length, 2.5, 0.01);
  EXPECT_EQ(info.PlayLength, info.Length);
  EXPECT_EQ(info.EndPoint, info.Length);
  EXPECT_EQ(info.CuePoint3, info.Length);
  EXPECT_EQ(info.CuePoint1, 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Do you want to delete the original file?"});
  EXPECT_EQ(ui.messages[0].style, plat::vbYesNo | plat::vbQuestion);
  // The original file is gone because the delete question was answered Yes.
  EXPECT_FALSE(std::filesystem::exists(file));
  // Nothing left behind in the cart's folder but the cart's files (no
  // hidden copy in the making).
  for (auto& e : std::filesystem::directory_iterator(plat::ResolvePath(CartFolder(9050)))) {
    EXPECT_EQ(e.path().filename().string().find(".import"), std::string::npos);
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

TEST_F(CartCommands, ImportCopyFailureLeavesEverythingAsItWas) {
  ts::ScratchDir src{"audio"};
  std::string file = src / "Morning News.wav";
  ts::WriteFile(file, WavBytes(2.5));
  // The cart's audio name taken by a folder: the copy cannot replace it.
  std::filesystem::create_directories(plat::ResolvePath(CartAudioFile(9050)));
  frmCartBrowser* b = Open(9050);
  ui.files = {file};
  ChooseItem(b->mnuImport);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text.rfind("There was a problem importing to Cart: 9050\nThe error was : ", 0), 0u);
  EXPECT_EQ(ui.messages[0].style, plat::vbInformation);
  // No record is written, the source file is kept, and the busy mouse pointer is reset.
  EXPECT_EQ(Get(9050).Length, -1);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(plat::ScreenMousePointer(), plat::vbDefault);
}

TEST_F(CartCommands, ImportOfTheCartsOwnFileKeepsIt) {
  std::string own = MakeFile(160, "WAV", WavBytes(3));
  // The same file under another letter case and with the other slash.
  std::string asChosen = plat::UpperCase(CartAudioFile(160));
  for (char& ch : asChosen)
    if (ch == '/') ch = '\\';
  frmCartBrowser* b = Open(160);
  ui.files = {asChosen};
  ChooseItem(b->mnuImport);
  EXPECT_EQ(ts::ReadFile(own), WavBytes(3));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_NEAR(Get(160).Length, 3, 0.01);
}

TEST_F(CartCommands, MoveFollowsTheBrowsersOwnCartOnly) {
  Put(170, Filled("MINE", 1));
  Put(171, Filled("OTHER", 1));
  // Waits for the move/copy dialog with focus in the destination box, then types the number and
  // clicks its action button.
  auto moveTo = [](const std::string& dest) {
    When([] { return MoveCopyCartForm && MoveCopyCartForm->Visible() &&
                     MoveCopyCartForm->focusWidget() == MoveCopyCartForm->txtDestCart; },
         [dest] {
           MoveCopyCartForm->txtDestCart->clear();
           Type(MoveCopyCartForm->txtDestCart, dest);
           MoveCopyCartForm->PerformActionB->click();
         });
  };
  frmCartBrowser* b = Open(170);
  // Two Yes answers are queued, one for each question the move may ask.
  ui.answers = {plat::vbYes, plat::vbYes};
  moveTo("500");
  // The M key moves the selected cart, which is the browser's own tagged cart. The tag and the
  // selection follow it to 500.
  Key(b->focusWidget() ? b->focusWidget() : b, Qt::Key_M, "m");
  EXPECT_EQ(Get(500).Line1.substr(0, 4), "MINE");
  EXPECT_EQ(b->Tag(), "500");
  EXPECT_EQ(b->SelectedCart(), 500);
  // Another cart: the browser stays on its page.
  AnswerInputBox("171");
  Key(b->focusWidget() ? b->focusWidget() : b, Qt::Key_J, "j");
  // Moving some other cart from the menu must leave the tag at 500, the top of the page unchanged,
  // and the selection on 171.
  int32_t top = b->TopCart;
  ui.answers = {plat::vbYes, plat::vbYes};
  moveTo("600");
  ChooseItem(b->mnuMove);
  EXPECT_EQ(Get(600).Line1.substr(0, 5), "OTHER");
  EXPECT_EQ(b->Tag(), "500");
  EXPECT_EQ(b->TopCart, top);
  EXPECT_EQ(b->SelectedCart(), 171);
}

TEST_F(CartCommands, FindFromAGreyCellDoesNothing) {
  frmCartBrowser* b = Open(9999);
  // The last page: cells beyond 9999 are grey.
  Key(b->focusWidget() ? b->focusWidget() : b, Qt::Key_PageDown);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // Cell i shows TopCart plus i minus 1, so with a top of 9990, cell 15 holds cart 10004, past the
  // last cart.
  b->TopCart = 9990;
  b->DrawScreen();
  QApplication::sendEvent(b->CartNameL[15], &press);
  ASSERT_GT(b->SelectedCart(), 9999);
  int32_t selected = b->SelectedCart();
  // Find from such a cell neither opens its box nor moves the selection.
  ChooseItem(b->ToolbarButton("FIND"));
  EXPECT_FALSE(FindCartForm && FindCartForm->Visible());
  EXPECT_EQ(b->SelectedCart(), selected);
}

TEST_F(CartCommands, TitleThenRecord) {
  frmCartBrowser* b = Open(180);
  AnswerInputBox("A TITLE");
  // Inside the editable range, the feature is refused with a message and no record is written.
  ChooseItem(b->mnuTitleRecord);
  EXPECT_EQ(Texts(), std::vector<std::string>{"This feature is not available in Newsrig Server"});
  EXPECT_EQ(Get(180).Length, -1);
  // Outside the editable range: refused before any box.
  ui.messages.clear();
  AnswerInputBox("400");
  Key(b->focusWidget() ? b->focusWidget() : b, Qt::Key_J, "j");
  ChooseItem(b->mnuTitleRecord);
  EXPECT_EQ(Texts(), std::vector<std::string>{"You do not have permission to edit this cart"});
  EXPECT_FALSE(GoodInputBoxForm && GoodInputBoxForm->Visible());
}

}  // namespace
