/*
 * Implements FlexGrid on QAbstractScrollArea, whose scroll bars count rows and columns rather than
 * pixels: the vertical value is how many body rows are scrolled past, the horizontal value how
 * many body columns. Cell text lives in cells_ as [row][col] and column widths in twips, and
 * helpers turn these into viewport pixels. RowY and ColX place fixed cells at the top left and
 * body cells after TopRow and LeftCol. Setters change state, then call Clamp, UpdateScrollBars and
 * Repaint as needed; Repaint and Refresh do nothing while redraw_ is off. Mouse and key handlers
 * move the current cell, scroll it into view and emit the signals.
 */
#include "flexgrid.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "ansi.h"
#include "forms.h"
#include "colorref.h"

namespace plat {

// Starts as 2x2 with one fixed row and column. The focus proxy hands the grid focus when the
// viewport is clicked. A single step of 1 scrolls one row or column.
FlexGrid::FlexGrid(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setFocusProxy(this);
  cells_.assign(rows_, std::vector<std::string>(cols_));
  colWidths_.assign(cols_, kDefaultColWidthTwips);
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setSingleStep(1);
  SetScrollBars(flexScrollBarBoth);
}

// A negative count becomes 0. New rows get cols_ empty strings, fixed rows are cut to fit, and
// Clamp pulls the current cell and the selection back inside.
void FlexGrid::SetRows(int n) {
  n = std::max(0, n);
  rows_ = n;
  cells_.resize(n, std::vector<std::string>(cols_));
  fixedRows_ = std::min(fixedRows_, n);
  Clamp();
  UpdateScrollBars();
  Repaint();
}

// Every row is resized. New columns get the default width of 960 twips.
void FlexGrid::SetCols(int n) {
  n = std::max(0, n);
  cols_ = n;
  for (auto& r : cells_) r.resize(n);
  colWidths_.resize(n, kDefaultColWidthTwips);
  fixedCols_ = std::min(fixedCols_, n);
  Clamp();
  UpdateScrollBars();
  Repaint();
}

// The current cell is left where it is, even if it now falls among the fixed rows.
void FlexGrid::SetFixedRows(int n) {
  fixedRows_ = std::clamp(n, 0, rows_);
  UpdateScrollBars();
  Repaint();
}

void FlexGrid::SetFixedCols(int n) {
  fixedCols_ = std::clamp(n, 0, cols_);
  UpdateScrollBars();
  Repaint();
}

std::string FlexGrid::TextMatrix(int row, int col) const {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return {};
  return cells_[row][col];
}

void FlexGrid::SetTextMatrix(int row, int col, const std::string& text) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return;
  cells_[row][col] = text;
  Repaint();
}

// clampTo keeps a value in 0..n-1, or at 0 when n is 0, which keeps std::clamp's low <= high
// precondition. For example, row_ 5 after SetRows(3) becomes 2.
void FlexGrid::Clamp() {
  auto clampTo = [](int v, int n) { return std::clamp(v, 0, std::max(0, n - 1)); };
  row_ = clampTo(row_, rows_);
  rowSel_ = clampTo(rowSel_, rows_);
  col_ = clampTo(col_, cols_);
  colSel_ = clampTo(colSel_, cols_);
}

// Collapses the selection onto the new current cell, using the unchanged current column.
void FlexGrid::SetRow(int row) {
  if (row < 0 || row >= rows_) return;
  row_ = rowSel_ = row;
  colSel_ = col_;
  Repaint();
}

void FlexGrid::SetCol(int col) {
  if (col < 0 || col >= cols_) return;
  col_ = colSel_ = col;
  rowSel_ = row_;
  Repaint();
}

void FlexGrid::SetRowSel(int row) {
  if (row < 0 || row >= rows_) return;
  rowSel_ = row;
  Repaint();
}

void FlexGrid::SetColSel(int col) {
  if (col < 0 || col >= cols_) return;
  colSel_ = col;
  Repaint();
}

// Callers pass col in 0..cols_-1, since colWidths_ is indexed without a check.
int FlexGrid::ColPx(int col) const { return TwipsToPixels(colWidths_[col]); }
int FlexGrid::RowPx() const { return TwipsToPixels(kRowHeightTwips); }

int FlexGrid::FixedWidthPx() const {
  int w = 0;
  for (int c = 0; c < fixedCols_; ++c) w += ColPx(c);
  return w;
}

int FlexGrid::FixedHeightPx() const { return fixedRows_ * RowPx(); }

// Fixed columns are summed from 0. A body column is measured from the fixed block's right edge
// starting at LeftCol, and goes negative when scrolled off to the left. With a 64px fixed block,
// LeftCol 3 and 64px columns, column 5 gives 64+128=192 and column 2 gives 0.
int FlexGrid::ColX(int col) const {
  if (col < fixedCols_) {
    int x = 0;
    for (int c = 0; c < col; ++c) x += ColPx(c);
    return x;
  }
  int left = LeftCol();
  int x = FixedWidthPx();
  if (col >= left) {
    for (int c = left; c < col; ++c) x += ColPx(c);
  } else {
    for (int c = col; c < left; ++c) x -= ColPx(c);
  }
  return x;
}

// With 16px rows, one fixed row and TopRow 4, row 6 gives 16+2*16=48. Rows above TopRow land under
// or above the fixed band.
int FlexGrid::RowY(int row) const {
  if (row < fixedRows_) return row * RowPx();
  return FixedHeightPx() + (row - TopRow()) * RowPx();
}

// Adding the viewport's offset inside the widget measures from the grid's outer top left, then the
// result is converted to twips.
int FlexGrid::CellLeft() const {
  return PixelsToTwips(viewport()->geometry().x() + ColX(col_));
}
int FlexGrid::CellTop() const {
  return PixelsToTwips(viewport()->geometry().y() + RowY(row_));
}
int FlexGrid::CellWidth() const { return cols_ > 0 ? colWidths_[col_] : 0; }
int FlexGrid::CellHeight() const { return rows_ > 0 ? kRowHeightTwips : 0; }

int FlexGrid::ColWidth(int col) const {
  if (col < 0 || col >= cols_) return 0;
  return colWidths_[col];
}

// A negative width resets to the default. Width 0 hides the column from drawing and from CellAt.
void FlexGrid::SetColWidth(int col, int twips) {
  if (col < 0 || col >= cols_) return;
  colWidths_[col] = twips < 0 ? kDefaultColWidthTwips : twips;
  UpdateScrollBars();
  Repaint();
}

// QScrollBar::setValue clamps to the bar's range, so SetTopRow and SetLeftCol cannot scroll past
// the limits that UpdateScrollBars set.
int FlexGrid::TopRow() const { return fixedRows_ + verticalScrollBar()->value(); }
void FlexGrid::SetTopRow(int row) { verticalScrollBar()->setValue(row - fixedRows_); }
int FlexGrid::LeftCol() const { return fixedCols_ + horizontalScrollBar()->value(); }
void FlexGrid::SetLeftCol(int col) { horizontalScrollBar()->setValue(col - fixedCols_); }

// Checks rows only. A body row scrolled above the fixed band fails, and any other row must end
// within the viewport height.
bool FlexGrid::RowIsVisible(int row) const {
  if (row < 0 || row >= rows_) return false;
  int y = RowY(row);
  if (row >= fixedRows_ && y < FixedHeightPx()) return false;
  return y + RowPx() <= viewport()->height();
}

void FlexGrid::SetBackColorSel(int32_t colour) {
  backColorSel_ = colour;
  Repaint();
}

void FlexGrid::SetHighLight(int mode) {
  highLight_ = mode;
  Repaint();
}

// Bit 1 is horizontal and bit 2 vertical. A bar switched off is hidden but keeps its range, so
// SetTopRow and SetLeftCol still scroll.
void FlexGrid::SetScrollBars(int mode) {
  scrollBars_ = mode;
  setVerticalScrollBarPolicy((mode & flexScrollBarVertical) ? Qt::ScrollBarAsNeeded
                                                            : Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy((mode & flexScrollBarHorizontal) ? Qt::ScrollBarAsNeeded
                                                                : Qt::ScrollBarAlwaysOff);
  UpdateScrollBars();
}

// Switching redraw back on schedules one update that shows everything changed while it was off.
void FlexGrid::SetRedraw(bool on) {
  redraw_ = on;
  if (on) viewport()->update();
}

// repaint draws at once, unlike Repaint's queued update.
void FlexGrid::Refresh() {
  if (redraw_) viewport()->repaint();
}

void FlexGrid::Repaint() {
  if (redraw_) viewport()->update();
}

// The row comes straight from y. With 16px rows, one fixed row and TopRow 4, y 40 gives 4+24/16=5.
// Columns are found by summing widths, skipping zero-width body columns; a point right of the last
// column returns false.
bool FlexGrid::CellAt(const QPoint& p, int& row, int& col) const {
  if (p.x() < 0 || p.y() < 0) return false;
  int r = -1;
  if (p.y() < FixedHeightPx()) {
    r = p.y() / RowPx();
  } else {
    r = TopRow() + (p.y() - FixedHeightPx()) / RowPx();
  }
  if (r < 0 || r >= rows_) return false;
  int c = -1;
  int fixedW = FixedWidthPx();
  if (p.x() < fixedW) {
    int x = 0;
    for (int i = 0; i < fixedCols_; ++i) {
      if (p.x() < x + ColPx(i)) { c = i; break; }
      x += ColPx(i);
    }
  } else {
    int x = fixedW;
    for (int i = LeftCol(); i < cols_; ++i) {
      if (ColPx(i) > 0 && p.x() < x + ColPx(i)) { c = i; break; }
      x += ColPx(i);
    }
  }
  if (c < 0) return false;
  row = r;
  col = c;
  return true;
}

// Fixed cells are limited to the fixed block, body cells to the area right of and below it, so a
// body cell scrolled under the headers gives an empty rect.
QRect FlexGrid::CellRect(int row, int col) const {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return {};
  QRect cell(ColX(col), RowY(row), ColPx(col), RowPx());
  // Body cells are drawn only beside and below the fixed ones.
  QRect area(col < fixedCols_ ? 0 : FixedWidthPx(), row < fixedRows_ ? 0 : FixedHeightPx(), 0, 0);
  area.setRight(viewport()->width() - 1);
  area.setBottom(viewport()->height() - 1);
  if (col < fixedCols_) area.setRight(std::min(area.right(), FixedWidthPx() - 1));
  if (row < fixedRows_) area.setBottom(std::min(area.bottom(), FixedHeightPx() - 1));
  QRect shown = cell.intersected(area);
  return shown.isEmpty() ? QRect() : shown;
}

void FlexGrid::UpdateScrollBars() {
  int rowPx = std::max(1, RowPx());
  int avail = viewport()->height() - FixedHeightPx();
  int fit = std::max(1, avail / rowPx);
  int body = rows_ - fixedRows_;
  verticalScrollBar()->setRange(0, std::max(0, body - fit));
  verticalScrollBar()->setPageStep(fit);

  int availW = viewport()->width() - FixedWidthPx();
  int maxH = 0;
  int w = 0;
  for (int c = cols_ - 1; c >= fixedCols_; --c) {
    w += ColPx(c);
    if (w > availW) {
      maxH = c + 1 - fixedCols_;
      break;
    }
  }
  horizontalScrollBar()->setRange(0, std::max(0, maxH));
  horizontalScrollBar()->setPageStep(1);
}

// A body row above TopRow becomes the top row, and one below the shown rows becomes the last. A
// column left of LeftCol becomes the left column. Otherwise LeftCol steps right until the column's
// right edge fits, stopping when the scroll bar, at its maximum, no longer moves.
void FlexGrid::EnsureVisible(int row, int col) {
  if (row >= fixedRows_ && row < rows_) {
    int fit = std::max(1, (viewport()->height() - FixedHeightPx()) / std::max(1, RowPx()));
    if (row < TopRow()) SetTopRow(row);
    else if (row >= TopRow() + fit) SetTopRow(row - fit + 1);
  }
  if (col >= fixedCols_ && col < cols_) {
    if (col < LeftCol()) {
      SetLeftCol(col);
    } else {
      while (LeftCol() < col && ColX(col) + ColPx(col) > viewport()->width()) {
        int before = LeftCol();
        SetLeftCol(before + 1);
        if (LeftCol() == before) break;
      }
    }
  }
}

// The rectangle between the current cell and (rowSel_, colSel_), in either order.
bool FlexGrid::InSelection(int row, int col) const {
  return row >= std::min(row_, rowSel_) && row <= std::max(row_, rowSel_) &&
         col >= std::min(col_, colSel_) && col <= std::max(col_, colSel_);
}

void FlexGrid::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const QPalette& pal = palette();
  p.fillRect(viewport()->rect(), pal.color(QPalette::Base));
  // Selection colours show always, or only while focused in flexHighlightWithFocus mode.
  bool showSel = highLight_ == flexHighlightAlways ||
                 (highLight_ == flexHighlightWithFocus && hasFocus());
  QColor selBack = ColourOf(backColorSel_);
  QColor selText = pal.color(QPalette::HighlightedText);
  int rowPx = RowPx();
  int vpW = viewport()->width(), vpH = viewport()->height();
  int fixedW = FixedWidthPx(), fixedH = FixedHeightPx();

  auto drawCell = [&](int r, int c, const QRect& rc, const QRect& clip) {
    if (rc.width() <= 0) return;
    // Fixed cells use button colours. Body cells in the selection get selection colours, except
    // the current cell, which keeps normal colours and gets a dotted frame while the grid has
    // focus.
    bool fixed = r < fixedRows_ || c < fixedCols_;
    QColor back = fixed ? pal.color(QPalette::Button) : pal.color(QPalette::Base);
    QColor fore = fixed ? pal.color(QPalette::ButtonText) : pal.color(QPalette::Text);
    bool current = r == row_ && c == col_;
    if (!fixed && showSel && InSelection(r, c) && !(current && rowSel_ == row_ && colSel_ == col_)) {
      if (!current) {
        back = selBack;
        fore = selText;
      }
    }
    p.save();
    p.setClipRect(clip.intersected(rc));
    p.fillRect(rc, back);
    // Each cell draws only its right and bottom edges, so neighbours share one grid line.
    p.setPen(fixed ? pal.color(QPalette::Dark) : pal.color(QPalette::Midlight).darker(115));
    p.drawLine(rc.right(), rc.top(), rc.right(), rc.bottom());
    p.drawLine(rc.left(), rc.bottom(), rc.right(), rc.bottom());
    p.setPen(fore);
    p.drawText(rc.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter,
               FromAnsi(cells_[r][c]));
    if (current && !fixed && hasFocus()) {
      QPen pen(pal.color(QPalette::Text));
      pen.setStyle(Qt::DotLine);
      p.setPen(pen);
      p.drawRect(rc.adjusted(0, 0, -2, -2));
    }
    p.restore();
  };

  // Fixed rows are clipped to the top band. Body rows run from TopRow while their top is inside
  // the viewport, clipped below the band so a partly shown row cannot draw over the headers.
  auto rowsRange = [&](auto fn) {
    for (int r = 0; r < fixedRows_; ++r) fn(r, QRect(0, 0, vpW, fixedH));
    for (int r = TopRow(); r < rows_ && RowY(r) < vpH; ++r)
      fn(r, QRect(0, fixedH, vpW, vpH - fixedH));
  };
  rowsRange([&](int r, const QRect& rowClip) {
    int y = RowY(r);
    for (int c = 0; c < fixedCols_; ++c)
      drawCell(r, c, QRect(ColX(c), y, ColPx(c), rowPx),
               rowClip.intersected(QRect(0, 0, fixedW, vpH)));
    // Body columns are drawn from LeftCol until one starts past the right edge.
    for (int c = LeftCol(); c < cols_; ++c) {
      int x = ColX(c);
      if (x >= vpW) break;
      drawCell(r, c, QRect(x, y, ColPx(c), rowPx),
               rowClip.intersected(QRect(fixedW, 0, vpW - fixedW, vpH)));
    }
  });
}

// The viewport's own resize is also caught in viewportEvent, since showing or hiding a bar resizes
// the viewport without resizing the grid.
void FlexGrid::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateScrollBars();
}

// pressed_ is reset first, so a press outside every cell makes the later release emit no Click.
// Any cell, fixed ones included, becomes current with a collapsed selection.
void FlexGrid::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  int r, c;
  pressed_ = false;
  if (!CellAt(e->position().toPoint(), r, c)) return;
  row_ = rowSel_ = r;
  col_ = colSel_ = c;
  EnsureVisible(r, c);
  pressed_ = true;
  Repaint();
}

// The release position is not checked; only the press had to land on a cell.
void FlexGrid::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  emit Click();
}

// Does not change the current cell.
void FlexGrid::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  int r, c;
  if (!CellAt(e->position().toPoint(), r, c)) return;
  // The press before it made the cell current.
  emit DblClick();
}

// Page keys move by the number of whole body rows shown. Every move is clamped into the body and
// collapses the selection. For example, with 10 rows, one fixed row and fit 5, PageUp from row 2
// gives -3, clamped to 1. With no body rows, the row stays.
void FlexGrid::keyPressEvent(QKeyEvent* e) {
  int r = row_, c = col_;
  int fit = std::max(1, (viewport()->height() - FixedHeightPx()) / std::max(1, RowPx()));
  bool move = true;
  switch (e->key()) {
    case Qt::Key_Up: --r; break;
    case Qt::Key_Down: ++r; break;
    case Qt::Key_Left: --c; break;
    case Qt::Key_Right: ++c; break;
    case Qt::Key_PageUp: r -= fit; break;
    case Qt::Key_PageDown: r += fit; break;
    case Qt::Key_Home: c = fixedCols_; break;
    case Qt::Key_End: c = cols_ - 1; break;
    default: move = false;
  }
  if (move) {
    if (rows_ > fixedRows_) r = std::clamp(r, fixedRows_, rows_ - 1);
    else r = row_;
    if (cols_ > fixedCols_) c = std::clamp(c, fixedCols_, cols_ - 1);
    else c = col_;
    row_ = rowSel_ = r;
    col_ = colSel_ = c;
    EnsureVisible(r, c);
    Repaint();
    e->accept();
    return;
  }
  // Escape and Ctrl or Alt combinations are ignored, so the key passes on to the parent.
  if (e->key() == Qt::Key_Escape || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    e->ignore();
    return;
  }
  int key = 0;
  // Other text keys send their first character converted by ToAnsi as an unsigned byte. Keys that
  // give 0 are ignored.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) key = 13;
  else if (e->key() == Qt::Key_Backspace) key = 8;
  else if (!e->text().isEmpty()) key = static_cast<unsigned char>(ToAnsi(e->text().left(1))[0]);
  if (key == 0) {
    e->ignore();
    return;
  }
  e->accept();
  emit KeyPress(key);
}

// Updating redraws the focus frame and any highlight that depends on focus.
void FlexGrid::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  viewport()->update();
  emit GotFocus();
}

void FlexGrid::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  viewport()->update();
  emit LostFocus();
}

// Nothing is shifted in pixels; the whole viewport is redrawn because every position follows the
// scroll values. Scroll is emitted only when a value actually changed.
void FlexGrid::scrollContentsBy(int dx, int dy) {
  viewport()->update();
  if (dx != 0 || dy != 0) emit Scroll();
}

bool FlexGrid::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::Resize) UpdateScrollBars();
  return QAbstractScrollArea::viewportEvent(e);
}

}  // namespace plat
