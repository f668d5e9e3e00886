// The window report: every kind of control line with its screen rectangle,
// and requests served also while a modal wait runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>

#include <cstdlib>
#include <map>
#include <sstream>

#include "colorref.h"
#include "flexgrid.h"
#include "forms.h"
#include "guimain.h"
#include "msgbox.h"
#include "reportlines.h"
#include "testreport.h"
#include "testsupport.h"

using namespace plat;

namespace {

// Splits text at newlines. A last line without a newline is still returned, and empty text gives
// no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Once per suite, points the report environment variable at a file in a scratch directory and
// starts request handling. Requests are lines appended to a file named like the report plus .req,
// and answers are read back from the report itself.
class Report : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static so the folder lasts for every test in the suite, not only the first.
    static ts::ScratchDir dir("report");
    path = dir / "report.txt";
    ::setenv("NEWSRIG_TEST_REPORT", path.c_str(), 1);
    StartTestRequests();
  }
  static void Request(const std::string& line) {
    std::ofstream(path + ".req", std::ios::app | std::ios::binary) << line << "\n";
  }
  // Rereads the whole report on every call, so it sees lines written since the last check.
  static bool Has(const std::string& text) { return ts::ReadFile(path).find(text) != std::string::npos; }
  // The control lines of snapshot `why`, by "<kind> <control>" (entry lines
  // by "<kind> <control> <index>").
  static std::map<std::string, ts::ReportLine> Snap(const std::string& why) {
    Request("snapshot " + why);
    EXPECT_TRUE(ts::WaitFor([&] { return Has("snapshot-end " + why + "\n"); }, 10000));
    std::map<std::string, ts::ReportLine> out;
    bool in = false;
    // The report keeps earlier snapshots too, so only lines between this snapshot's start and end
    // markers count. Lines that parse with no kind are skipped, and a repeated key keeps the later
    // line.
    for (const std::string& l : Lines(ts::ReadFile(path))) {
      if (l == "snapshot " + why) in = true;
      else if (l == "snapshot-end " + why) in = false;
      else if (in) {
        ts::ReportLine r = ts::ParseReportLine(l);
        if (r.kind.empty()) continue;
        // Example: combo entry 0 becomes "entry cboPick 0", and a grid cell uses row,col as index,
        // as in "cell grdCells 1,0".
        std::string key = r.kind + " " + r.name + (r.has("index") ? " " + r["index"] : "");
        out[key] = r;
      }
    }
    return out;
  }
  static inline std::string path;
};

// Builds one control of each kind on a form and checks what the snapshot reports. Common fields
// are a rectangle in global pixels, enabled and visible as 0 or 1, colours as integers, tag and
// text. Per-kind fields include maxlength, value 2 for a partly checked box, the selected index,
// list and combo entries, grid size and current cell, and one rectangle per tab.
TEST_F(Report, EveryKindOfControlWithItsRectangle) {
  Form f("frmKinds");
  QWidget* c = f.Client();
  auto named = [](QWidget* w, const char* name) {
    w->setObjectName(name);
    return w;
  };
  auto* label = static_cast<QLabel*>(named(new QLabel("Some text", c), "lblText"));
  SetBackColor(label, 0x0000FF);
  SetForeColor(label, static_cast<int32_t>(0x80000012));
  label->setProperty("tag", "42");
  MoveTw(label, 150, 300, 1500, 255);
  auto* box = static_cast<QLineEdit*>(named(new QLineEdit("typed text", c), "txtBox"));
  box->setMaxLength(12);
  box->setEnabled(false);
  auto* check = static_cast<QCheckBox*>(named(new QCheckBox("Check", c), "chkOne"));
  check->setChecked(true);
  auto* grey = static_cast<QCheckBox*>(named(new QCheckBox("Grey", c), "chkGrey"));
  grey->setTristate(true);
  grey->setCheckState(Qt::PartiallyChecked);
  auto* option = static_cast<QRadioButton*>(named(new QRadioButton("Option", c), "optOne"));
  option->setChecked(true);
  named(new QPushButton("Press", c), "cmdPress")->hide();
  auto* combo = static_cast<QComboBox*>(named(new QComboBox(c), "cboPick"));
  combo->addItems({"first", "second"});
  combo->setCurrentIndex(1);
  auto* list = static_cast<QListWidget*>(named(new QListWidget(c), "lstItems"));
  list->addItems({"a", "b", "c"});
  list->setCurrentRow(2);
  auto* grid = static_cast<QTableWidget*>(named(new QTableWidget(2, 2, c), "grdCells"));
  grid->setItem(1, 0, new QTableWidgetItem("cell text"));
  grid->setCurrentCell(1, 1);
  auto* tabs = static_cast<QTabWidget*>(named(new QTabWidget(c), "tabPages"));
  tabs->addTab(new QWidget, "One");
  tabs->addTab(new QWidget, "Two");
  tabs->setCurrentIndex(1);
  auto* frame = static_cast<QGroupBox*>(named(new QGroupBox("Frame caption", c), "fraGroup"));
  SetBackColor(frame, 0x00FF00);
  f.Show();
  f.Move(600, 450, 6000, 6000);

  auto s = Snap("kinds");
  ts::ReportLine l = s["label lblText"];
  QPoint at = label->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(l.form, "frmKinds[]");
  // The label was placed as 1500 by 255 twips; its reported size is 100 by 17 pixels, i.e. 15
  // twips per pixel.
  EXPECT_EQ(l["rect"], std::to_string(at.x()) + "," + std::to_string(at.y()) + ",100,17");
  EXPECT_EQ(l["enabled"], "1");
  EXPECT_EQ(l["visible"], "1");
  // The reference 0x0000FF reports as 255, while the foreground reference keeps its full signed
  // value.
  EXPECT_EQ(l["back"], "255");
  EXPECT_EQ(l["fore"], std::to_string(static_cast<int32_t>(0x80000012)));
  EXPECT_EQ(l["tag"], "42");
  EXPECT_EQ(l["text"], "Some text");
  EXPECT_EQ(s["textbox txtBox"]["text"], "typed text");
  EXPECT_EQ(s["textbox txtBox"]["maxlength"], "12");
  EXPECT_EQ(s["textbox txtBox"]["enabled"], "0");
  EXPECT_EQ(s["check chkOne"]["value"], "1");
  EXPECT_EQ(s["check chkGrey"]["value"], "2");
  EXPECT_EQ(s["option optOne"]["value"], "1");
  EXPECT_EQ(s["button cmdPress"]["visible"], "0");
  EXPECT_EQ(s["combo cboPick"]["selected"], "1");
  EXPECT_EQ(s["combo cboPick"]["text"], "second");
  EXPECT_EQ(s["entry cboPick 0"]["text"], "first");
  EXPECT_EQ(s["list lstItems"]["count"], "3");
  EXPECT_EQ(s["list lstItems"]["selected"], "2");
  EXPECT_EQ(s["entry lstItems 2"]["text"], "c");
  EXPECT_EQ(s["grid grdCells"]["rows"], "2");
  EXPECT_EQ(s["grid grdCells"]["row"], "1");
  EXPECT_EQ(s["grid grdCells"]["col"], "1");
  EXPECT_EQ(s["cell grdCells 1,0"]["text"], "cell text");
  EXPECT_EQ(s["cell grdCells 0,0"]["text"], "");
  QRect cell = grid->visualRect(grid->model()->index(1, 0));
  QPoint cellAt = grid->viewport()->mapToGlobal(cell.topLeft());
  EXPECT_EQ(s["cell grdCells 1,0"]["rect"], std::to_string(cellAt.x()) + "," + std::to_string(cellAt.y()) + "," +
                                                std::to_string(cell.width()) + "," + std::to_string(cell.height()));
  EXPECT_EQ(s["tabs tabPages"]["selected"], "1");
  EXPECT_EQ(s["tab tabPages 1"]["text"], "Two");
  // Each tab's rectangle: the second lies right of the first, on the strip.
  ts::ReportLine one = s["tab tabPages 0"], two = s["tab tabPages 1"];
  QPoint strip = tabs->mapToGlobal(QPoint(0, 0));
  EXPECT_GT(one.Rect(2), 0);
  EXPECT_GT(one.Rect(3), 0);
  EXPECT_EQ(two.Rect(0), one.Rect(0) + one.Rect(2)) << one["rect"] << " " << two["rect"];
  EXPECT_EQ(two.Rect(1), one.Rect(1));
  EXPECT_GE(one.Rect(0), strip.x());
  EXPECT_GE(one.Rect(1), strip.y());
  EXPECT_LT(one.Rect(1), strip.y() + tabs->height());
  // 0x00FF00 as a decimal integer is 65280.
  EXPECT_EQ(s["panel fraGroup"]["back"], "65280");
  EXPECT_EQ(s["panel fraGroup"]["text"], "Frame caption");
  // Qt's own inner widgets are not reported.
  for (auto& [key, line] : s) EXPECT_EQ(line.name.rfind("qt_", 0), std::string::npos) << key;
  f.Unload();
}

// The programs' grid control: its size and current cell, every cell's text,
// and where each cell shows on the screen, so that a click on the middle of
// a cell's rectangle lands on that cell.
TEST_F(Report, GridCellsWithTheirShownRectangles) {
  // A 30 by 5 grid with one fixed row and one fixed column. Column 2 has width 0, row 10 is the
  // first body row shown, and the current cell is 12,3; pending events run before the snapshot is
  // taken.
  Form f("frmGrid");
  auto* g = new FlexGrid(f.Client());
  g->setObjectName("gridItems");
  g->SetRows(30);
  g->SetCols(5);
  g->SetFixedRows(1);
  g->SetFixedCols(1);
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 5; ++c) g->SetTextMatrix(r, c, std::to_string(r) + "/" + std::to_string(c));
  g->SetTextMatrix(2, 3, "two\r\nlines = one");
  g->SetColWidth(2, 0);
  MoveTw(g, 300, 300, 3000, 2000);
  f.Show();
  f.Move(600, 450, 6000, 6000);
  g->SetTopRow(10);
  g->SetRow(12);
  g->SetCol(3);
  QApplication::processEvents();

  auto s = Snap("grid");
  ts::ReportLine grid = s["grid gridItems"];
  EXPECT_EQ(grid["rows"], "30");
  EXPECT_EQ(grid["cols"], "5");
  EXPECT_EQ(grid["row"], "12");
  EXPECT_EQ(grid["col"], "3");
  EXPECT_EQ(s["cell gridItems 29,4"]["text"], "29/4");
  // The CR LF inside the cell text is reported as two spaces, keeping the cell on one report line.
  EXPECT_EQ(s["cell gridItems 2,3"]["text"], "two  lines = one");

  const int rowPx = TwipsToPixels(FlexGrid::kRowHeightTwips);
  QPoint corner = g->viewport()->mapToGlobal(QPoint(0, 0));
  // The fixed corner cell sits at the viewport's top left.
  EXPECT_EQ(s["cell gridItems 0,0"]["rect"], std::to_string(corner.x()) + "," + std::to_string(corner.y()) + "," +
                                                 std::to_string(TwipsToPixels(960)) + "," + std::to_string(rowPx));
  // Rows scrolled away above the body, a column of width 0 and rows below
  // the viewport do not show.
  struct Hidden {
    int row, col;
  } hidden[] = {{5, 1}, {5, 0}, {12, 2}, {0, 2}, {29, 1}};
  for (const Hidden& h : hidden)
    EXPECT_EQ(s["cell gridItems " + std::to_string(h.row) + "," + std::to_string(h.col)]["rect"], "0,0,0,0")
        << h.row << "," << h.col;
  // The first body row shown lies right under the fixed row.
  EXPECT_EQ(s["cell gridItems 10,1"].Rect(1), corner.y() + rowPx);

  // All 150 cells must have a line with matching row and column. Each shown cell must lie inside
  // the viewport, a click at its centre must hit the same cell through CellAt, and more than eight
  // must show.
  int shown = 0;
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 5; ++c) {
      ts::ReportLine cell = s["cell gridItems " + std::to_string(r) + "," + std::to_string(c)];
      ASSERT_EQ(cell.Row(), r);
      ASSERT_EQ(cell.Col(), c);
      if (cell["rect"] == "0,0,0,0") continue;
      ++shown;
      // Inside the grid's viewport ...
      QRect vp(corner, g->viewport()->size());
      QRect rc(cell.Rect(0), cell.Rect(1), cell.Rect(2), cell.Rect(3));
      EXPECT_TRUE(vp.contains(rc)) << r << "," << c << " " << cell["rect"];
      // ... and a click in its middle hits that cell.
      int hitRow = -1, hitCol = -1;
      EXPECT_TRUE(g->CellAt(g->viewport()->mapFromGlobal(QPoint(cell.CentreX(), cell.CentreY())), hitRow, hitCol));
      EXPECT_EQ(hitRow, r) << cell["rect"];
      EXPECT_EQ(hitCol, c) << cell["rect"];
    }
  EXPECT_GT(shown, 8);
  f.Unload();
}

// Requests must keep being served inside a handler's nested wait. The wait handler blocks in
// WaitWhile until release; release, run meanwhile, records that the wait was still active. The
// snapshot queued between the two must also finish.
TEST_F(Report, RequestsAreServedWhileAModalWaitRuns) {
  // A request whose handler waits (as a modal dialog or a message box
  // does) until a later request ends the wait.
  bool waiting = false, released = false, saidInside = false;
  OnTestRequest("wait", [&](const std::string&) {
    waiting = true;
    WaitWhile([&] { return !released; });
    waiting = false;
  });
  OnTestRequest("release", [&](const std::string&) {
    saidInside = waiting;
    released = true;
  });
  Request("wait");
  Request("snapshot inside");
  Request("release");
  ASSERT_TRUE(ts::WaitFor([&] { return released && !waiting; }, 10000));
  EXPECT_TRUE(saidInside);
  EXPECT_TRUE(Has("snapshot-end inside\n"));
}

// References keep red in the low byte: 0x0000FF is pure red, and RefOf of (1,2,3) gives 0x030201.
// The table maps 0x8000000F, 0x80000012 and 0x80000008 to the palette's button, button text and
// text colours, and 0x800000FF to black. Each reference set as a background must read back
// unchanged and paint that colour.
TEST_F(Report, ColourReferences) {
  struct Case {
    int32_t ref;
    QColor colour;
  } cases[] = {
      {0x0000FF, QColor(255, 0, 0)},
      {0xC00000, QColor(0, 0, 192)},
      {0x7A7A7A, QColor(122, 122, 122)},
      {static_cast<int32_t>(0x8000000F), QGuiApplication::palette().color(QPalette::Button)},
      {static_cast<int32_t>(0x80000012), QGuiApplication::palette().color(QPalette::ButtonText)},
      {static_cast<int32_t>(0x80000008), QGuiApplication::palette().color(QPalette::Text)},
      {static_cast<int32_t>(0x800000FF), QColor(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(ColourOf(c.ref), c.colour);
    QLabel l;
    SetBackColor(&l, c.ref);
    EXPECT_EQ(BackColor(&l), c.ref);
    EXPECT_EQ(l.palette().color(l.backgroundRole()), c.colour);
  }
  EXPECT_EQ(RefOf(QColor(1, 2, 3)), 0x030201);
}

}  // namespace
