// Grid of single-byte text cells as the programs' tables use it: a block of
// fixed (header) rows and columns that stay in place and a scrolling body,
// a current cell, a selection, column widths in twips, redrawing that can be
// switched off while many cells change, and the events of a click, a
// double-click, a scroll, a typed key and the focus.
//
// - Rows and columns count from 0, fixed ones first. Every row is
//   kRowHeightTwips high; a column of width 0 is not drawn.
// - A click makes the clicked cell, fixed or not, the current cell and the
//   whole selection, then Click() follows; the arrow, page, Home and End
//   keys move the current cell within the body.
// - Cell positions (CellLeft, CellTop) are in twips from the grid's own
//   outer top left, so grid left + CellLeft is the cell's left in the parent.
#pragma once
#include <QAbstractScrollArea>

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

class FlexGrid : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kRowHeightTwips = 240;
  static constexpr int kDefaultColWidthTwips = 960;

  enum ScrollBarsMode { flexScrollBarNone = 0, flexScrollBarHorizontal = 1,
                        flexScrollBarVertical = 2, flexScrollBarBoth = 3 };
  enum HighLightMode { flexHighlightNever = 0, flexHighlightAlways = 1,
                       flexHighlightWithFocus = 2 };

  explicit FlexGrid(QWidget* parent = nullptr);

  // Size. Growing adds empty cells; shrinking drops rows or columns and
  // keeps the current cell and the selection inside the grid.
  int Rows() const { return rows_; }
  void SetRows(int n);
  int Cols() const { return cols_; }
  void SetCols(int n);
  int FixedRows() const { return fixedRows_; }
  void SetFixedRows(int n);
  int FixedCols() const { return fixedCols_; }
  void SetFixedCols(int n);

  // Cell text; out-of-range cells read "" and ignore writes.
  std::string TextMatrix(int row, int col) const;
  void SetTextMatrix(int row, int col, const std::string& text);
  // Text of the current cell.
  std::string Text() const { return TextMatrix(row_, col_); }
  void SetText(const std::string& text) { SetTextMatrix(row_, col_, text); }

  // Current cell. Setting it collapses the selection onto it.
  int Row() const { return row_; }
  void SetRow(int row);
  int Col() const { return col_; }
  void SetCol(int col);
  // The selection runs from the current cell to (RowSel, ColSel).
  int RowSel() const { return rowSel_; }
  void SetRowSel(int row);
  int ColSel() const { return colSel_; }
  void SetColSel(int col);

  // Current cell's place and size in twips (see above).
  int CellLeft() const;
  int CellTop() const;
  int CellWidth() const;
  int CellHeight() const;

  int ColWidth(int col) const;
  void SetColWidth(int col, int twips);
  int RowHeight(int /*row*/) const { return kRowHeightTwips; }

  // First body row and column shown.
  int TopRow() const;
  void SetTopRow(int row);
  int LeftCol() const;
  void SetLeftCol(int col);
  // Whether the cell is wholly inside the visible area.
  bool RowIsVisible(int row) const;

  int32_t BackColorSel() const { return backColorSel_; }
  void SetBackColorSel(int32_t colour);
  int HighLight() const { return highLight_; }
  void SetHighLight(int mode);
  int ScrollBars() const { return scrollBars_; }
  void SetScrollBars(int mode);

  // Redrawing off: changes are not drawn until it is on again or Refresh().
  bool Redraw() const { return redraw_; }
  void SetRedraw(bool on);
  // Draws the grid now.
  void Refresh();

  // Cell under a point of the grid's viewport (pixels); false when the
  // point is outside every cell.
  bool CellAt(const QPoint& p, int& row, int& col) const;
  // The shown part of a cell in viewport pixels; empty when none of it is
  // shown (scrolled away, under the fixed cells or of width 0).
  QRect CellRect(int row, int col) const;

 signals:
  void Click();
  void DblClick();
  void Scroll();
  // A typed character (13 for Enter, 8 for Backspace); a handler setting it
  // to 0 drops it.
  void KeyPress(int& keyAscii);
  void GotFocus();
  void LostFocus();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* e) override;

 private:
  int ColPx(int col) const;
  int RowPx() const;
  // Left of a column / top of a row in viewport pixels (scrolling applied).
  int ColX(int col) const;
  int RowY(int row) const;
  int FixedWidthPx() const;
  int FixedHeightPx() const;
  void UpdateScrollBars();
  void EnsureVisible(int row, int col);
  void Clamp();
  void Repaint();
  bool InSelection(int row, int col) const;

  int rows_ = 2, cols_ = 2, fixedRows_ = 1, fixedCols_ = 1;
  int row_ = 1, col_ = 1, rowSel_ = 1, colSel_ = 1;
  std::vector<std::vector<std::string>> cells_;  // [row][col]
  std::vector<int> colWidths_;                   // twips
  int32_t backColorSel_ = static_cast<int32_t>(0x8000000Du);
  int highLight_ = flexHighlightAlways;
  int scrollBars_ = flexScrollBarBoth;
  bool redraw_ = true;
  bool pressed_ = false;
};

}  // namespace plat
