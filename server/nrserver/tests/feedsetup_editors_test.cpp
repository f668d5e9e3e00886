// The feed set-up dialog's in-place cell editors, the priority colour
// chooser and the cut override, driven with mouse and key events.
#include <QImage>
#include <QPushButton>
#include <QScrollBar>

#include "colorref.h"
#include "setupdialog_fixture.h"

using namespace setuptest;

namespace {

// The opened dialog is kept in f, so the helpers and each test body work on the same instance.
class FeedSetupEditorsTest : public SetupDialogTest {
 protected:
  frmWireFeedSetup* f = nullptr;
  void OpenOn(int tab) {
    f = Open();
    f->TabStrip->setCurrentIndex(tab);
    // Processing events lets the tab switch take effect before any click is sent to that tab's
    // widgets.
    QApplication::processEvents();
  }
  bool Shown(QWidget* editor) { return editor->isVisible(); }
  bool WaitShownWithFocus(QWidget* editor) {
    // The editor is not always shown and focused at the moment of the click, so both are polled
    // for up to 5000 ms.
    return ts::WaitFor([&] { return editor->isVisible() && editor->hasFocus(); }, 5000);
  }
};

TEST_F(FeedSetupEditorsTest, CodeCellTakesTheTypingAndTheListsKeepTheNames) {
  OpenOn(1);
  ClickCell(f->gridcategories, 4, 1);
  ASSERT_TRUE(WaitShownWithFocus(f->txtCategoryEntry));
  // Placed over the cell, as wide as it.
  plat::FlexGrid* g = f->gridcategories;
  // The editor sits at the grid's position plus the clicked cell's offset, so it covers that cell
  // exactly.
  EXPECT_EQ(plat::GetLeft(f->txtCategoryEntry), plat::GetLeft(g) + g->CellLeft());
  EXPECT_EQ(plat::GetTop(f->txtCategoryEntry), plat::GetTop(g) + g->CellTop());
  EXPECT_EQ(plat::GetWidth(f->txtCategoryEntry), 900);
  EXPECT_EQ(plat::GetHeight(f->txtCategoryEntry), 285);
  std::vector<std::string> cells;
  for (char c : std::string("ECO")) {
    Type(f->txtCategoryEntry, std::string(1, c));
    // The cell is read after each keystroke, which shows the editor copies its text into the cell
    // at once and not only when it closes.
    cells.push_back(g->TextMatrix(4, 1));
  }
  EXPECT_EQ(cells, (std::vector<std::string>{"E", "EC", "ECO"}));
  // List item i shows row i+1's name, so typing a code into row 4 leaves item 3 empty and keeps
  // the selection.
  EXPECT_EQ(Items(f->comboUnknown)[3], "");
  EXPECT_EQ(f->comboUnknown->currentIndex(), 1);
}

TEST_F(FeedSetupEditorsTest, NameCellRenamesTheListEntriesAtEachKeystroke) {
  OpenOn(1);
  ClickCell(f->gridcategories, 2, 0);
  ASSERT_TRUE(WaitShownWithFocus(f->txtCategoryEntry));
  // Opening copies the cell in without touching the cell or the lists.
  EXPECT_EQ(plat::GetText(f->txtCategoryEntry), "Sport");
  EXPECT_EQ(Items(f->comboUnknown)[1], "Sport");
  // The whole text is selected: typing replaces it.
  ASSERT_TRUE(ts::WaitFor([&] { return f->txtCategoryEntry->selectedText() == "Sport"; }, 3000));
  std::vector<std::string> seen;
  for (char c : std::string("Golf")) {
    Type(f->txtCategoryEntry, std::string(1, c));
    // Both category lists are read after every keystroke; the first key replaces the selected
    // "Sport", giving "G".
    seen.push_back(Items(f->comboUnknown)[1] + "|" + Items(f->comboCategoryOverride)[1]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"G|G", "Go|Go", "Gol|Gol", "Golf|Golf"}));
  EXPECT_EQ(f->gridcategories->TextMatrix(2, 0), "Golf");
  EXPECT_EQ(f->comboUnknown->currentIndex(), 1) << "selections stay";
  // Renaming leaves each list's selected index where it was, here 1 and 2.
  EXPECT_EQ(f->comboCategoryOverride->currentIndex(), 2);
}

TEST_F(FeedSetupEditorsTest, ExpiryColumnTakesDigitsOnly) {
  OpenOn(1);
  ClickCell(f->gridcategories, 1, 2);
  ASSERT_TRUE(WaitShownWithFocus(f->txtCategoryEntry));
  QLineEdit* e = f->txtCategoryEntry;
  // The cursor is placed after the existing "7", so new digits are appended.
  e->setCursorPosition(1);  // "7|"
  struct Step { int key; QString text; std::string after; };
  // In the expiry column, letters, space, minus and Backspace change nothing; Home and then Delete
  // remove the first character, and each step is mirrored into the cell.
  const std::vector<Step> steps = {
      {Qt::Key_A, "a", "7"},         {Qt::Key_Space, " ", "7"},    {Qt::Key_Backspace, "\b", "7"},
      {Qt::Key_3, "3", "73"},        {Qt::Key_Minus, "-", "73"},   {Qt::Key_Home, "", "73"},
      {Qt::Key_Delete, "", "3"},     {Qt::Key_0, "0", "03"},
  };
  for (const auto& s : steps) {
    Key(e, s.key, s.text);
    EXPECT_EQ(plat::GetText(e), s.after) << s.key;
    EXPECT_EQ(f->gridcategories->TextMatrix(1, 2), s.after);
  }
  // Enter hides the editor and keeps "03" in the cell, leading zero included.
  Key(e, Qt::Key_Return, "\r");
  EXPECT_FALSE(Shown(e)) << "Enter closes the editor";
  EXPECT_EQ(f->gridcategories->TextMatrix(1, 2), "03");
  // In the other columns Backspace and letters are ordinary typing.
  ClickCell(f->gridcategories, 1, 1);
  ASSERT_TRUE(WaitShownWithFocus(e));
  // With the cursor at 3, Backspace removes the third character and z is added in its place, which
  // gives "NWz".
  e->setCursorPosition(3);
  Key(e, Qt::Key_Backspace, "\b");
  Key(e, Qt::Key_Z, "z");
  EXPECT_EQ(f->gridcategories->TextMatrix(1, 1), "NWz");
}

TEST_F(FeedSetupEditorsTest, NumberColumnAndHeaderShowNoEditor) {
  // The pointer-to-member fields choose each case's grid and editor, so one loop covers three
  // tabs; header row 0 and number column 0 show no editor.
  struct Case { int tab; plat::FlexGrid* frmWireFeedSetup::*grid; QLineEdit* frmWireFeedSetup::*editor; int row, col; bool shown; };
  const std::vector<Case> cases = {
      {5, &frmWireFeedSetup::gridBulletinTypes, &frmWireFeedSetup::txtBulletinType, 3, 0, false},
      {5, &frmWireFeedSetup::gridBulletinTypes, &frmWireFeedSetup::txtBulletinType, 0, 1, false},
      {5, &frmWireFeedSetup::gridBulletinTypes, &frmWireFeedSetup::txtBulletinType, 3, 1, true},
      {6, &frmWireFeedSetup::gridNewsFlash, &frmWireFeedSetup::txtNewsFlash, 2, 0, false},
      {6, &frmWireFeedSetup::gridNewsFlash, &frmWireFeedSetup::txtNewsFlash, 2, 1, true},
      {1, &frmWireFeedSetup::gridcategories, &frmWireFeedSetup::txtCategoryEntry, 0, 0, false},
      {1, &frmWireFeedSetup::gridcategories, &frmWireFeedSetup::txtCategoryEntry, 5, 0, true},
  };
  OpenOn(0);
  for (const auto& c : cases) {
    f->TabStrip->setCurrentIndex(c.tab);
    QApplication::processEvents();
    ClickCell(f->*c.grid, c.row, c.col);
    QApplication::processEvents();
    EXPECT_EQ(Shown(f->*c.editor), c.shown) << c.tab << " " << c.row << "," << c.col;
    (f->*c.editor)->hide();
  }
}

TEST_F(FeedSetupEditorsTest, ScrollingHidesTheEditorAndKeepsTheTyping) {
  OpenOn(6);
  ClickCell(f->gridNewsFlash, 3, 1);
  ASSERT_TRUE(WaitShownWithFocus(f->txtNewsFlash));
  Type(f->txtNewsFlash, "Desk");
  EXPECT_EQ(f->gridNewsFlash->TextMatrix(3, 1), "Desk");
  // Scrolling a page hides the editor, and the typed text is already in row 3.
  f->gridNewsFlash->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_FALSE(Shown(f->txtNewsFlash));
  EXPECT_EQ(f->gridNewsFlash->TextMatrix(3, 1), "Desk");
  // A click on another cell moves the editor there.
  ClickCell(f->gridNewsFlash, 40, 1);
  ASSERT_TRUE(WaitShownWithFocus(f->txtNewsFlash));
  // The editor opens with row 40's own text, which is empty here, and not with row 3's.
  EXPECT_EQ(plat::GetText(f->txtNewsFlash), "");
  Type(f->txtNewsFlash, "Sat");
  EXPECT_EQ(f->gridNewsFlash->TextMatrix(40, 1), "Sat");
  EXPECT_EQ(f->gridNewsFlash->TextMatrix(3, 1), "Desk");
  // Leaving the editor hides it.
  f->cmdApply->setFocus();
  EXPECT_TRUE(ts::WaitFor([&] { return !Shown(f->txtNewsFlash); }, 3000));
  f->cmdApply->click();
  // Row 40's text is written as FlashChannel40, so the key number follows the grid row.
  EXPECT_EQ(IniKey("Bulletin", "FlashChannel40"), "Sat");
}

TEST_F(FeedSetupEditorsTest, PriorityColourChooser) {
  struct Case { std::optional<int32_t> answer; int32_t panel; };
  // A nullopt answer stands for a cancelled chooser, so the panel keeps its 0x8000, while an
  // answer of 16711680 is applied and then written in decimal as Colour2.
  const std::vector<Case> cases = {{std::nullopt, 0x8000}, {16711680, 16711680}};
  for (const auto& c : cases) {
    ts::WriteFile(ini, kFeedIni);
    OpenOn(2);
    ui.colours.push_back(c.answer);
    QPoint centre = f->pnlPriorityColour[1]->rect().center();
    // Sending a press and then a release straight to the panel makes a click without a real mouse.
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, QPointF(centre), f->pnlPriorityColour[1]->mapToGlobal(QPointF(centre)),
                    Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                    Qt::NoModifier);
      QApplication::sendEvent(f->pnlPriorityColour[1], &e);
    }
    // The queued answer is used up only if the chooser was called.
    EXPECT_TRUE(ui.colours.empty()) << "the chooser was asked";
    EXPECT_EQ(f->pnlPriorityColour[1]->BackColor(), c.panel);
    EXPECT_TRUE(ui.messages.empty());
    f->cmdApply->click();
    EXPECT_EQ(IniKey("Priorities", "Colour2"), std::to_string(c.panel));
    f->cmdCancel->click();
    QApplication::processEvents();
  }
}

// Each priority's "Colour" caption is drawn so that it reads on its colour:
// the three colours of the file (red, green, black) and others the chooser
// can give, light, dark and the hardest middle greys.
TEST_F(FeedSetupEditorsTest, PriorityColourCaptionsStandOutFromTheirColours) {
  OpenOn(2);
  // The caption must reach a contrast ratio of 4.5 twice: once for its declared fore colour and
  // once for the brightest-contrast pixel of the grabbed image, with 4 pixels of border skipped.
  auto check = [](ColourPanel* panel) {
    const QColor back = plat::ColourOf(panel->BackColor());
    EXPECT_GE(plat::ContrastRatio(plat::ColourOf(plat::ForeColor(panel)), back), 4.5);
    // The caption as drawn: its darkest or lightest pixel stands out as much.
    const QImage shot = panel->grab().toImage();
    // The search starts at 1, the lowest possible ratio, so a caption that is not drawn leaves it
    // at 1 and fails.
    double most = 1;
    for (int y = 4; y < shot.height() - 4; ++y)
      for (int x = 4; x < shot.width() - 4; ++x) most = std::max(most, plat::ContrastRatio(shot.pixelColor(x, y), back));
    EXPECT_GE(most, 4.5);
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    check(f->pnlPriorityColour[i]);
  }
  EXPECT_EQ(f->pnlPriorityColour[2]->BackColor(), 0);
  // Panel 1 is checked again on white, dark, bright and mid greys, and on the system button-face
  // colour.
  for (int32_t colour : {0xFFFFFF, 0x800000, 0x00FFFF, 0xFF0000, 0x808080, 0x767676, 0x777777, 0x8000,
                         static_cast<int32_t>(plat::vbButtonFace)}) {
    SCOPED_TRACE(colour);
    f->pnlPriorityColour[1]->SetBackColor(colour);
    check(f->pnlPriorityColour[1]);
  }
}

TEST_F(FeedSetupEditorsTest, CutOverrideTypingLocksAndUnlocks) {
  OpenOn(3);
  QLineEdit* box = f->txtCutOverride;
  box->setFocus();
  struct Step { int key; QString text; bool locked; };
  // A space leaves start and length enabled, a letter disables both and gives the length box the
  // button-face colour, and Backspace back to a blank unlocks them again.
  const std::vector<Step> steps = {
      {Qt::Key_Space, " ", false}, {Qt::Key_X, "x", true}, {Qt::Key_Backspace, "\b", false}};
  plat::SetText(f->txtCutStart, "12");
  for (const auto& s : steps) {
    Key(box, s.key, s.text);
    EXPECT_EQ(f->txtCutStart->isEnabled(), !s.locked) << plat::GetText(box);
    EXPECT_EQ(f->txtCutLength->isEnabled(), !s.locked);
    EXPECT_EQ(plat::BackColor(f->txtCutLength),
              s.locked ? plat::vbButtonFace : plat::vbWindowBackground);
    // Locking disables txtCutStart but never clears it, so it keeps "12" throughout.
    EXPECT_EQ(plat::GetText(f->txtCutStart), "12");
  }
}

}  // namespace

namespace {

// The colour chooser answered as an unattended run answers it: a colour
// number, then an empty line that cancels.
TEST_F(FeedSetupEditorsTest, ColourChooserAnsweredUnattended) {
  // The two variables point the unattended run at a log file and an answers file; the answers are
  // a colour number and then an empty line.
  const std::string log = dir / "unattended.log", answers = dir / "answers.txt";
  ts::WriteFile(answers, "16711680\n\n");
  ::setenv("NEWSRIG_UNATTENDED", log.c_str(), 1);
  ::setenv("NEWSRIG_UNATTENDED_ANSWERS", answers.c_str(), 1);
  // Removing the recording UI service makes the chooser use the unattended answers, and the
  // returned service is restored after Apply.
  plat::UiService* recording = plat::SetUiService(nullptr);
  OpenOn(2);
  auto click = [&] {
    QPoint centre = f->pnlPriorityColour[0]->rect().center();
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, QPointF(centre), f->pnlPriorityColour[0]->mapToGlobal(QPointF(centre)),
                    Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                    Qt::NoModifier);
      QApplication::sendEvent(f->pnlPriorityColour[0], &e);
    }
  };
  click();
  EXPECT_EQ(f->pnlPriorityColour[0]->BackColor(), 16711680);
  // The second click reads the empty line, which cancels the chooser and keeps 16711680.
  click();
  EXPECT_EQ(f->pnlPriorityColour[0]->BackColor(), 16711680) << "cancelled: kept";
  f->cmdApply->click();
  plat::SetUiService(recording);
  ::unsetenv("NEWSRIG_UNATTENDED");
  ::unsetenv("NEWSRIG_UNATTENDED_ANSWERS");
  EXPECT_EQ(IniKey("Priorities", "Colour1"), "16711680");
  const std::string written = ts::ReadFile(log);
  // Each log entry records the answer and then the colour the chooser started from: 255 from the
  // file first, then 16711680 after the first answer.
  EXPECT_NE(written.find("| colour chooser | 16711680\n255\n"), std::string::npos) << written;
  EXPECT_NE(written.find("| colour chooser | Cancel\n16711680\n"), std::string::npos) << written;
}

}  // namespace
