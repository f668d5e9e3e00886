// The grid control: cells, current cell, positions, selection drawing,
// scrolling, redrawing and the events, driven with real input events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWidget>

#include <memory>
#include <vector>

#include "flexgrid.h"
#include "forms.h"
#include "guiapp.h"
#include "colorref.h"
#include "testsupport.h"

namespace {

using plat::FlexGrid;

// Places a FlexGrid and a line edit in one host window, so focus can move between them, and drives
// the grid with real mouse and key events.
class FlexGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::GuiApp();
    host = std::make_unique<QWidget>();
    host->resize(600, 400);
    // Grid and edit are children of host, so destroying host through the unique_ptr deletes both;
    // the raw pointers are never deleted on their own.
    grid = new FlexGrid(host.get());
    edit = new QLineEdit(host.get());
    edit->setGeometry(0, 380, 100, 20);
  }

  // A grid of `rows` x `cols` at (left, top) twips, size in twips.
  void Make(int rows, int cols, int fixedRows, int fixedCols, int w = 6000, int h = 2400) {
    grid->SetRows(rows);
    grid->SetCols(cols);
    grid->SetFixedRows(fixedRows);
    grid->SetFixedCols(fixedCols);
    // MoveTw takes twips: the grid goes to 300, 450 with the given width and height.
    plat::MoveTw(grid, 300, 450, w, h);
    host->show();
    // Processing events lets the show and layout take effect before any test reads geometry or
    // sends input.
    QApplication::processEvents();
  }

  // Centre of cell (r, c) in viewport pixels, the cell visible.
  QPoint Centre(int r, int c) {
    // Centre moves the current cell only to read its place, then puts it back. CellLeft and
    // CellTop are measured in the grid's frame, so the viewport's offset is subtracted to get
    // viewport pixels.
    int saveR = grid->Row(), saveC = grid->Col();
    grid->SetRow(r);
    grid->SetCol(c);
    QPoint vp = grid->viewport()->geometry().topLeft();
    QPoint p(plat::TwipsToPixels(grid->CellLeft() + grid->CellWidth() / 2) - vp.x(),
             plat::TwipsToPixels(grid->CellTop() + grid->CellHeight() / 2) - vp.y());
    grid->SetRow(saveR);
    grid->SetCol(saveC);
    return p;
  }

  void Mouse(QEvent::Type type, const QPoint& p) {
    // The button state is LeftButton while pressed and none on release, as with real input.
    QMouseEvent e(type, QPointF(p), grid->viewport()->mapToGlobal(QPointF(p)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    // Mouse events go to the viewport, where the grid's mouse handling receives them, while keys
    // go to the grid itself.
    QApplication::sendEvent(grid->viewport(), &e);
  }
  void ClickAt(const QPoint& p) {
    Mouse(QEvent::MouseButtonPress, p);
    Mouse(QEvent::MouseButtonRelease, p);
  }
  void Key(int key, const QString& text = {}) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(grid, &e);
  }

  std::unique_ptr<QWidget> host;
  FlexGrid* grid = nullptr;
  QLineEdit* edit = nullptr;
};

TEST_F(FlexGridTest, StartsAsTwoByTwoWithOneFixedRowAndColumn) {
  EXPECT_EQ(grid->Rows(), 2);
  EXPECT_EQ(grid->Cols(), 2);
  EXPECT_EQ(grid->FixedRows(), 1);
  EXPECT_EQ(grid->FixedCols(), 1);
  // The current cell starts at the first non-fixed row and column.
  EXPECT_EQ(grid->Row(), 1);
  EXPECT_EQ(grid->Col(), 1);
}

TEST_F(FlexGridTest, CellTextByPositionAndOfTheCurrentCell) {
  Make(5, 3, 1, 0);
  grid->SetTextMatrix(0, 0, "Name");
  // A byte above 127 and a trailing space are stored unchanged.
  grid->SetTextMatrix(4, 2, "caf\xE9 ");  // single-byte text kept as is
  grid->SetTextMatrix(5, 0, "outside");   // ignored
  grid->SetTextMatrix(-1, 0, "outside");
  EXPECT_EQ(grid->TextMatrix(0, 0), "Name");
  EXPECT_EQ(grid->TextMatrix(4, 2), "caf\xE9 ");
  // Reading outside the grid gives an empty string.
  EXPECT_EQ(grid->TextMatrix(5, 0), "");
  grid->SetRow(4);
  grid->SetCol(2);
  EXPECT_EQ(grid->Text(), "caf\xE9 ");
  // SetText writes the current cell, the one chosen by SetRow and SetCol.
  grid->SetText("x");
  EXPECT_EQ(grid->TextMatrix(4, 2), "x");
}

TEST_F(FlexGridTest, ResizingKeepsCellsAndTheCurrentCellInside) {
  Make(10, 3, 1, 1);
  grid->SetTextMatrix(2, 1, "kept");
  grid->SetRow(8);
  grid->SetRowSel(9);
  // Shrinking to 3 rows pulls both the current row and the selection end back to the last row, 2.
  grid->SetRows(3);
  EXPECT_EQ(grid->Row(), 2);
  EXPECT_EQ(grid->RowSel(), 2);
  EXPECT_EQ(grid->TextMatrix(2, 1), "kept");
  grid->SetRows(1);  // header only
  EXPECT_EQ(grid->Row(), 0);
  grid->SetRows(4);
  EXPECT_EQ(grid->TextMatrix(2, 1), "") << "dropped rows come back empty";
  grid->SetCols(1);
  EXPECT_EQ(grid->Col(), 0);
  // The fixed column count stays at 1 even when only one column is left.
  EXPECT_EQ(grid->FixedCols(), 1);
}

TEST_F(FlexGridTest, CurrentCellPlaceFollowsColumnWidthsAndScrolling) {
  Make(100, 3, 1, 1, 6000, 2400);
  grid->SetColWidth(0, 600);
  grid->SetColWidth(1, 1500);
  grid->SetColWidth(2, 2100);
  EXPECT_EQ(grid->ColWidth(1), 1500);
  // Cell places include the viewport's offset inside the frame, so each expected value adds it.
  int frameX = plat::PixelsToTwips(grid->viewport()->geometry().x());
  int frameY = plat::PixelsToTwips(grid->viewport()->geometry().y());
  struct Case { int row, col, left, top, width; };
  // Left is the sum of the widths before the column, so column 2 starts at 600 + 1500 = 2100. Top
  // is the row times the row height: 240 for row 1 and 720 for row 3.
  const std::vector<Case> cases = {
      {0, 0, 0, 0, 600},
      {1, 1, 600, 240, 1500},
      {3, 2, 2100, 720, 2100},
  };
  for (const auto& c : cases) {
    grid->SetRow(c.row);
    grid->SetCol(c.col);
    EXPECT_EQ(grid->CellLeft(), frameX + c.left) << c.row << "," << c.col;
    EXPECT_EQ(grid->CellTop(), frameY + c.top) << c.row << "," << c.col;
    EXPECT_EQ(grid->CellWidth(), c.width);
    EXPECT_EQ(grid->CellHeight(), FlexGrid::kRowHeightTwips);
  }
  // Scrolled by 10 rows: row 11 sits right under the fixed row, the fixed
  // row stays.
  grid->SetTopRow(11);
  EXPECT_EQ(grid->TopRow(), 11);
  grid->SetRow(11);
  // With rows 1 to 10 scrolled out, row 11 is drawn at 240, where row 1 was, while row 0 stays at
  // the top.
  EXPECT_EQ(grid->CellTop(), frameY + 240);
  grid->SetRow(0);
  EXPECT_EQ(grid->CellTop(), frameY);
}

TEST_F(FlexGridTest, ClickMakesTheCellCurrentThenRaisesClick) {
  Make(27, 3, 1, 1);
  int clicks = 0, rowAtClick = -1, colAtClick = -1;
  QObject::connect(grid, &FlexGrid::Click, [&] {
    ++clicks;
    rowAtClick = grid->Row();
    colAtClick = grid->Col();
  });
  struct Case { int row, col; };
  // The fixed column and the header row can be clicked and become current too. The selection
  // shrinks to that one cell.
  for (Case c : std::vector<Case>{{4, 2}, {1, 1}, {3, 0} /* fixed column */, {0, 2} /* header */}) {
    clicks = 0;
    ClickAt(Centre(c.row, c.col));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(rowAtClick, c.row);
    EXPECT_EQ(colAtClick, c.col);
    EXPECT_EQ(grid->RowSel(), c.row);
    EXPECT_EQ(grid->ColSel(), c.col);
  }
  // Below the last column: no cell, no click, the current cell stays.
  clicks = 0;
  // Narrow columns leave empty space at the right of the viewport, where a click hits no cell.
  grid->SetColWidth(1, 300);
  grid->SetColWidth(2, 300);
  ClickAt(QPoint(grid->viewport()->width() - 3, 30));
  EXPECT_EQ(clicks, 0);
  // Row 0 was the last cell clicked in the loop, and it stays current.
  EXPECT_EQ(grid->Row(), 0);
}

TEST_F(FlexGridTest, DoubleClickFollowsTheClickOnTheSameCell) {
  Make(5, 3, 1, 1);
  std::vector<std::string> seen;
  QObject::connect(grid, &FlexGrid::Click, [&] { seen.push_back("click"); });
  QObject::connect(grid, &FlexGrid::DblClick,
                   [&] { seen.push_back("dbl " + std::to_string(grid->Row())); });
  QPoint p = Centre(3, 1);
  ClickAt(p);
  // Qt sends press, release, double-click, release. The double-click raises only DblClick, not a
  // second Click, with row 3 already current.
  Mouse(QEvent::MouseButtonDblClick, p);
  Mouse(QEvent::MouseButtonRelease, p);
  EXPECT_EQ(seen, (std::vector<std::string>{"click", "dbl 3"}));
}

TEST_F(FlexGridTest, ScrollingRaisesScrollAndKeepsFixedRows) {
  Make(100, 2, 1, 1, 3000, 2400);  // 2400 twips: header + some body rows
  int scrolls = 0;
  QObject::connect(grid, &FlexGrid::Scroll, [&] { ++scrolls; });
  EXPECT_GT(grid->verticalScrollBar()->maximum(), 80);
  grid->SetTopRow(50);
  EXPECT_EQ(scrolls, 1);
  grid->SetTopRow(50);  // no movement, no event
  EXPECT_EQ(scrolls, 1);
  // A single step on the bar moves the top row by one and raises Scroll, just as SetTopRow does.
  grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(grid->TopRow(), 51);
  EXPECT_EQ(scrolls, 2);
  // The keyboard moving past the bottom scrolls too.
  grid->SetTopRow(1);
  scrolls = 0;
  grid->SetRow(1);
  grid->SetCol(1);
  // Thirty Down presses from row 1 reach row 31, past what fits, so the grid scrolls to keep it
  // shown.
  for (int i = 0; i < 30; ++i) Key(Qt::Key_Down);
  EXPECT_EQ(grid->Row(), 31);
  EXPECT_TRUE(grid->RowIsVisible(31));
  EXPECT_GT(grid->TopRow(), 1);
  EXPECT_GE(scrolls, 1);
  // Up never reaches the fixed row.
  for (int i = 0; i < 40; ++i) Key(Qt::Key_Up);
  EXPECT_EQ(grid->Row(), 1);
  // The top row comes back to 1, the first body row, as row 1 returns to view.
  EXPECT_EQ(grid->TopRow(), 1);
  // A click on the partly shown last row scrolls it into view.
  int lastShown = grid->TopRow();
  while (grid->RowIsVisible(lastShown + 1)) ++lastShown;
  // Two pixels above the viewport's bottom edge lies inside the partly shown last row.
  int y = grid->viewport()->height() - 2;
  int r, c;
  // CellAt first says which cell that pixel hits, so the check does not depend on row heights.
  ASSERT_TRUE(grid->CellAt(QPoint(Centre(1, 1).x(), y), r, c));
  ClickAt(QPoint(Centre(1, 1).x(), y));
  EXPECT_EQ(grid->Row(), r);
  EXPECT_TRUE(grid->RowIsVisible(r));
}

TEST_F(FlexGridTest, ScrollBarsFollowTheSetting) {
  Make(100, 2, 1, 1, 3000, 2400);
  struct Case { int mode; bool vertical; };
  // Only the vertical bar is checked. None and Horizontal hide it; Vertical and Both show it while
  // the rows overflow.
  for (Case c : std::vector<Case>{{FlexGrid::flexScrollBarNone, false},
                                  {FlexGrid::flexScrollBarHorizontal, false},
                                  {FlexGrid::flexScrollBarVertical, true},
                                  {FlexGrid::flexScrollBarBoth, true}}) {
    grid->SetScrollBars(c.mode);
    QApplication::processEvents();
    EXPECT_EQ(grid->verticalScrollBar()->isVisible(), c.vertical) << c.mode;
  }
  grid->SetRows(3);  // everything fits: no bar even when allowed
  QApplication::processEvents();
  EXPECT_FALSE(grid->verticalScrollBar()->isVisible());
}

TEST_F(FlexGridTest, TypedKeysReachKeyPressAndEscapeGoesToTheWindow) {
  Make(5, 3, 1, 1);
  std::vector<int> keys;
  // KeyPress gets the key as a character code by reference. Return and Enter both give 13, and é
  // gives 0xE9, its single-byte code.
  QObject::connect(grid, &FlexGrid::KeyPress, [&](int& k) { keys.push_back(k); });
  struct Case { int key; QString text; int expect; };
  for (Case c : std::vector<Case>{{Qt::Key_A, "a", 97},
                                  {Qt::Key_Return, "\r", 13},
                                  {Qt::Key_Enter, "\r", 13},
                                  {Qt::Key_Backspace, "\b", 8},
                                  {Qt::Key_5, "5", 53},
                                  {Qt::Key_E, QString(QChar(0xE9)), 0xE9}}) {
    keys.clear();
    QKeyEvent e(QEvent::KeyPress, c.key, Qt::NoModifier, c.text);
    QApplication::sendEvent(grid, &e);
    ASSERT_EQ(keys.size(), 1u) << c.key;
    EXPECT_EQ(keys[0], c.expect);
    // Keys passed to KeyPress are accepted, so they go no further.
    EXPECT_TRUE(e.isAccepted());
  }
  keys.clear();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
  QApplication::sendEvent(grid, &esc);
  EXPECT_TRUE(keys.empty());
  // Escape raises no KeyPress and is left unaccepted, so it passes on to the window.
  EXPECT_FALSE(esc.isAccepted());
}

TEST_F(FlexGridTest, FocusEventsComeAndGo) {
  Make(5, 3, 1, 1);
  std::vector<std::string> seen;
  QObject::connect(grid, &FlexGrid::GotFocus, [&] { seen.push_back("got"); });
  QObject::connect(grid, &FlexGrid::LostFocus, [&] { seen.push_back("lost"); });
  host->activateWindow();
  // Activation and focus changes arrive through the window system rather than at once, so each is
  // waited for.
  ASSERT_TRUE(ts::WaitFor([&] { return host->isActiveWindow(); }));
  edit->setFocus();
  ASSERT_TRUE(ts::WaitFor([&] { return edit->hasFocus(); }));
  // Events from setting up focus are cleared, so only the grid's own gain and loss are recorded.
  seen.clear();
  grid->setFocus();
  ASSERT_TRUE(ts::WaitFor([&] { return seen.size() >= 1; }));
  edit->setFocus();
  ASSERT_TRUE(ts::WaitFor([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"got", "lost"}));
}

// Reads the drawn colour a few pixels inside a cell's top-left corner. The current cell and both
// selection ends are saved and restored.
QColor PixelOfCell(FlexGrid* g, int r, int c) {
  int sr = g->Row(), sc = g->Col(), srs = g->RowSel(), scs = g->ColSel();
  g->SetRow(r);
  g->SetCol(c);
  QPoint vp = g->viewport()->geometry().topLeft();
  QPoint p(plat::TwipsToPixels(g->CellLeft()) - vp.x() + 4,
           plat::TwipsToPixels(g->CellTop()) - vp.y() + 3);
  g->SetRow(sr);
  g->SetCol(sc);
  g->SetRowSel(srs);
  g->SetColSel(scs);
  // The point is taken before restoring but the image after, so the cell is drawn with the
  // caller's selection.
  QImage img = g->viewport()->grab().toImage();
  return img.pixelColor(p);
}

TEST_F(FlexGridTest, SelectionIsDrawnInItsColourOnlyWhenShown) {
  Make(6, 5, 1, 1, 6000, 2400);
  // Whole row 2 selected from column 1.
  grid->SetRow(2);
  grid->SetCol(1);
  grid->SetRowSel(2);
  grid->SetColSel(4);
  // 255 keeps red in the low byte, as the colour test below shows.
  grid->SetBackColorSel(255);  // pure red
  QColor base = grid->palette().color(QPalette::Base);
  host->activateWindow();
  ASSERT_TRUE(ts::WaitFor([&] { return host->isActiveWindow(); }));
  struct Case { int highLight; bool gridFocused; int row, col; QColor expect; };
  // The current cell, column 1, is drawn in the base colour even inside the selection. Never
  // ignores focus, and WithFocus needs the grid focused.
  for (Case c : std::vector<Case>{{FlexGrid::flexHighlightAlways, false, 2, 3, QColor(255, 0, 0)},
                                  {FlexGrid::flexHighlightAlways, false, 3, 3, base},
                                  {FlexGrid::flexHighlightAlways, false, 2, 1, base},  // current cell
                                  {FlexGrid::flexHighlightNever, true, 2, 3, base},
                                  {FlexGrid::flexHighlightWithFocus, false, 2, 3, base},
                                  {FlexGrid::flexHighlightWithFocus, true, 2, 3, QColor(255, 0, 0)}}) {
    QWidget* focus = c.gridFocused ? static_cast<QWidget*>(grid) : edit;
    focus->setFocus();
    ASSERT_TRUE(ts::WaitFor([&] { return focus->hasFocus(); }));
    grid->SetHighLight(c.highLight);
    EXPECT_EQ(PixelOfCell(grid, c.row, c.col), c.expect) << c.highLight << " " << c.row;
  }
  grid->SetHighLight(FlexGrid::flexHighlightAlways);
  // A system colour code is drawn through the palette, here as the button colour.
  grid->SetBackColorSel(plat::vbButtonFace);
  EXPECT_EQ(PixelOfCell(grid, 2, 4), grid->palette().color(QPalette::Button));
}

// Counts paint events reaching the watched object without stopping them.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST_F(FlexGridTest, RedrawOffHoldsDrawingUntilOnOrRefresh) {
  Make(6, 3, 1, 1);
  PaintCounter counter;
  grid->viewport()->installEventFilter(&counter);
  // Pending paints from showing the window are let through before counting starts.
  ASSERT_TRUE(ts::WaitFor([&] {
    QApplication::processEvents();
    return true;
  }));
  grid->SetRedraw(false);
  counter.paints = 0;
  // With redraw off, text changes cause no paint even while events are processed.
  for (int i = 1; i < 6; ++i) grid->SetTextMatrix(i, 1, "row " + std::to_string(i));
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(counter.paints, 0);
  grid->SetRedraw(true);
  // Turning redraw on and calling Refresh draws at least once.
  grid->Refresh();
  EXPECT_GE(counter.paints, 1);
  grid->SetRedraw(false);
  EXPECT_FALSE(grid->Redraw());
}

TEST(OleColour, StoredColoursToDrawnAndBack) {
  ts::GuiApp();
  struct Case { int32_t stored; QColor drawn; };
  // Red sits in the low byte and blue in the third, so 0x00C08040 is red 0x40, green 0x80 and blue
  // 0xC0. Each case is checked in both directions.
  for (Case c : std::vector<Case>{{255, QColor(255, 0, 0)},
                                  {16711680, QColor(0, 0, 255)},
                                  {0x00C08040, QColor(0x40, 0x80, 0xC0)},
                                  {0, QColor(0, 0, 0)}}) {
    EXPECT_EQ(plat::ColourOf(c.stored), c.drawn) << c.stored;
    EXPECT_EQ(plat::RefOf(c.drawn), c.stored);
  }
  // System colour codes resolve through the application palette instead of being read as RGB.
  EXPECT_EQ(plat::ColourOf(plat::vbButtonFace), QApplication::palette().color(QPalette::Button));
  EXPECT_EQ(plat::ColourOf(plat::vbWindowBackground), QApplication::palette().color(QPalette::Base));
  EXPECT_EQ(plat::ColourOf(plat::vbHighlight), QApplication::palette().color(QPalette::Highlight));
}

}  // namespace
