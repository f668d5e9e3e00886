/*
 * Writes a test report, one line per record, to the file named by NEWSRIG_TEST_REPORT, and runs
 * test requests read from that path with ".req" appended. A snapshot writes a form line for each
 * loaded form, then one line per named control and action, with screen rectangles, state and text.
 * StartTestRequests hooks form events through StartTestReport, then polls the request file every
 * 100 ms. Each complete new line is run by RunRequest as a built-in verb (snapshot, close, timer,
 * menu) or as a handler registered with OnTestRequest.
 */
#include "testreport.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "colorref.h"
#include "flexgrid.h"
#include "forms.h"
#include "textbox.h"

namespace plat {

namespace {

std::string ReportPath() {
  // The variable is read on every call, so reporting follows its current value; unset or empty
  // turns reporting off.
  const char* p = std::getenv("NEWSRIG_TEST_REPORT");
  return p && *p ? p : "";
}

std::map<std::string, TestRequestHandler>& Handlers() {
  // A function-local static, so OnTestRequest can register handlers before anything else in this
  // file has run.
  static std::map<std::string, TestRequestHandler> h;
  return h;
}

std::string OneLine(std::string s) {
  // Line breaks become blanks so that a text with several lines still makes exactly one report
  // line.
  for (auto& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

std::string Num(long long n) { return std::to_string(n); }
std::string Flag(bool b) { return b ? "1" : "0"; }
std::string Str(const QString& s) { return s.toStdString(); }

// The form a control belongs to: its nearest form ancestor.
const Form* OwnerForm(const QObject* o) {
  for (const QObject* p = o->parent(); p; p = p->parent())
    if (auto* f = qobject_cast<const Form*>(p)) return f;
  return nullptr;
}

void RunRequest(const std::string& line) {
  // The verb runs up to the first blank and the argument is the rest: "timer tmrPoll" gives verb
  // "timer" and argument "tmrPoll". A line with no blank is all verb, with an empty argument.
  // Built-in verbs are tested before registered handlers, and an unknown verb does nothing.
  auto sp = line.find(' ');
  std::string verb = line.substr(0, sp);
  std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
  if (verb == "snapshot") {
    TestReportForms(arg);
  } else if (verb == "close") {
    for (Form* f : LoadedForms())
      if (f->Name() == arg) {
        // An MDI child is closed through its sub-window. Only the first form with that name is
        // closed.
        if (f->SubWindow()) f->SubWindow()->close();
        else f->close();
        break;
      }
  } else if (verb == "timer") {
    // One interval of every running timer of that name has passed.
    for (Form* f : LoadedForms())
      for (QTimer* t : f->findChildren<QTimer*>(QString::fromStdString(arg)))
        if (t->isActive() && OwnerForm(t) == f) QMetaObject::invokeMethod(t, "timeout");
  } else if (verb == "menu") {
    for (Form* f : LoadedForms())
      if (auto* a = f->findChild<QAction*>(QString::fromStdString(arg))) {
        a->trigger();
        break;
      }
  } else if (auto it = Handlers().find(verb); it != Handlers().end()) {
    it->second(arg);
  }
}

// "rect=x,y,w,h" of a rectangle of `w` (its own pixels) on the screen;
// 0,0,0,0 for an empty one.
std::string ScreenRect(const QWidget* w, const QRect& r) {
  // An empty rectangle, such as a cell scrolled out of view, is written as zeros instead of being
  // mapped to the screen.
  if (r.isEmpty()) return "rect=0,0,0,0";
  QPoint at = w->mapToGlobal(r.topLeft());
  return "rect=" + Num(at.x()) + "," + Num(at.y()) + "," + Num(r.width()) + "," + Num(r.height());
}

// Screen rectangle, enabled and visible state: the start of a control line.
std::string Common(const std::string& kind, const std::string& id, const QWidget* w, const Form* f) {
  QPoint at = w->mapToGlobal(QPoint(0, 0));
  return kind + " " + id + " " + Str(w->objectName()) + " rect=" + Num(at.x()) + "," + Num(at.y()) + "," +
         Num(w->width()) + "," + Num(w->height()) + " enabled=" + Flag(w->isEnabled()) +
         " visible=" + Flag(w->isVisibleTo(f) && !w->isHidden()) + (w->hasFocus() ? " focus=1" : "");
}

std::string Colours(const QWidget* w) {
  return " back=" + Num(BackColor(w)) + " fore=" + Num(ForeColor(w));
}

// A control's own tag text, when it has one.
std::string TagOf(const QWidget* w) {
  QVariant t = w->property("tag");
  // The tag comes from the dynamic property "tag"; a control without one adds nothing to its line.
  return t.isValid() ? " tag=" + t.toString().toStdString() : "";
}

std::string Text(const QWidget* w) { return " text=" + GetText(w); }

// Entries of a list or combo box, one line each.
void Entries(const std::string& kind, const std::string& id, const QWidget* w,
             const std::vector<std::string>& entries) {
  for (size_t i = 0; i < entries.size(); ++i)
    TestReport(kind + " " + id + " " + Str(w->objectName()) + " " + Num(static_cast<long long>(i)) + "=" +
               entries[i]);
}

// The tab lines of a tab strip, each with its tab's screen rectangle.
void Tabs(const std::string& id, const QWidget* owner, const QTabBar* bar) {
  for (int i = 0; i < bar->count(); ++i)
    TestReport("tab " + id + " " + Str(owner->objectName()) + " " + ScreenRect(bar, bar->tabRect(i)) + " " +
               Num(i) + "=" + Str(bar->tabText(i)));
}

// A grid line, then a cell line per cell (row by row) with the cell's shown
// part on the screen.
void Grid(const std::string& id, const QWidget* w, const Form* f, int rows, int cols, int row, int col,
          const std::function<std::string(int, int)>& text, const std::function<std::string(int, int)>& rect) {
  TestReport(Common("grid", id, w, f) + " rows=" + Num(rows) + " cols=" + Num(cols) + " row=" + Num(row) +
             " col=" + Num(col));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      TestReport("cell " + id + " " + Str(w->objectName()) + " " + rect(r, c) + " " + Num(r) + "," + Num(c) +
                 "=" + text(r, c));
}

// Controls made inside Qt's own composite widgets, not the program's.
bool Internal(const QWidget* w) {
  const QString& n = w->objectName();
  return n.isEmpty() || n.startsWith("qt_");
}

void ReportWidget(const std::string& id, QWidget* w, const Form* f) {
  // The order of tests matters: check and radio buttons come before QAbstractButton, which they
  // derive from, and QTableView comes before QAbstractItemView.
  if (auto* l = qobject_cast<QLabel*>(w)) {
    if (!l->pixmap().isNull())
      TestReport(Common("picture", id, w, f) + " size=" + Num(l->pixmap().width()) + "x" +
                 Num(l->pixmap().height()));
    else
      TestReport(Common("label", id, w, f) + Colours(w) + TagOf(w) + Text(w));
  } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
    // Tri-state values: checked 1, partly checked 2, unchecked 0.
    int value = c->checkState() == Qt::Checked ? 1 : c->checkState() == Qt::PartiallyChecked ? 2 : 0;
    TestReport(Common("check", id, w, f) + " value=" + Num(value) + Text(w));
  } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
    TestReport(Common("option", id, w, f) + " value=" + Flag(r->isChecked()) + Text(w));
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    TestReport(Common("button", id, w, f) + Text(b));
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    TestReport(Common("textbox", id, w, f) + " maxlength=" + Num(TypingLimit(e)) + Text(w));
  } else if (auto* t = qobject_cast<TextBox*>(w)) {
    TestReport(Common("textbox", id, w, f) + " text=" + t->Text());
  } else if (qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w)) {
    TestReport(Common("textbox", id, w, f) + Text(w));
  } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
    std::vector<std::string> entries;
    for (int i = 0; i < cb->count(); ++i) entries.push_back(Str(cb->itemText(i)));
    TestReport(Common("combo", id, w, f) + " count=" + Num(cb->count()) + " selected=" + Num(cb->currentIndex()) +
               " text=" + Str(cb->currentText()));
    Entries("entry", id, w, entries);
  } else if (auto* fg = qobject_cast<FlexGrid*>(w)) {
    // An empty grid reports its current row and column as -1.
    bool none = fg->Rows() == 0 || fg->Cols() == 0;
    Grid(id, w, f, fg->Rows(), fg->Cols(), none ? -1 : fg->Row(), none ? -1 : fg->Col(),
         [fg](int r, int c) { return fg->TextMatrix(r, c); },
         [fg](int r, int c) { return ScreenRect(fg->viewport(), fg->CellRect(r, c)); });
  } else if (auto* tv = qobject_cast<QTableView*>(w)) {
    QAbstractItemModel* m = tv->model();
    int rows = m ? m->rowCount() : 0, cols = m ? m->columnCount() : 0;
    QModelIndex cur = tv->currentIndex();
    Grid(id, w, f, rows, cols, cur.isValid() ? cur.row() : -1, cur.isValid() ? cur.column() : -1,
         [m](int r, int c) { return Str(m->data(m->index(r, c)).toString()); },
         [tv, m](int r, int c) {
           QWidget* vp = tv->viewport();
           // Clipping to the viewport makes a cell scrolled out of sight report 0,0,0,0.
           return ScreenRect(vp, tv->visualRect(m->index(r, c)).intersected(vp->rect()));
         });
  } else if (auto* lv = qobject_cast<QAbstractItemView*>(w)) {
    QAbstractItemModel* m = lv->model();
    std::vector<std::string> entries;
    // Only column 0 of each model row is reported as an entry.
    for (int i = 0; m && i < m->rowCount(); ++i) entries.push_back(Str(m->data(m->index(i, 0)).toString()));
    QModelIndex cur = lv->currentIndex();
    TestReport(Common("list", id, w, f) + " count=" + Num(static_cast<long long>(entries.size())) +
               " selected=" + Num(cur.isValid() ? cur.row() : -1));
    Entries("entry", id, w, entries);
  } else if (auto* tw = qobject_cast<QTabWidget*>(w)) {
    TestReport(Common("tabs", id, w, f) + " count=" + Num(tw->count()) + " selected=" + Num(tw->currentIndex()));
    Tabs(id, w, tw->tabBar());
  } else if (auto* tb = qobject_cast<QTabBar*>(w)) {
    TestReport(Common("tabs", id, w, f) + " count=" + Num(tb->count()) + " selected=" + Num(tb->currentIndex()));
    Tabs(id, w, tb);
  } else if (auto* p = qobject_cast<QProgressBar*>(w)) {
    TestReport(Common("progress", id, w, f) + " value=" + Num(p->value()) + " min=" + Num(p->minimum()) +
               " max=" + Num(p->maximum()));
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    TestReport(Common("panel", id, w, f) + Colours(w) + " text=" + Str(g->title()));
  } else if (qobject_cast<QToolBar*>(w) || qobject_cast<QMenuBar*>(w) || qobject_cast<QMenu*>(w)) {
    // Their items are reported as actions.
  } else {
    // Any other control is reported as a panel with an empty text.
    TestReport(Common("panel", id, w, f) + Colours(w) + TagOf(w) + " text=");
  }
}

// Where an action can be clicked: its button on a tool bar, its item on the
// menu bar; nothing for an item inside a closed menu.
QRect ActionRect(QAction* a) {
  // The first visible widget that shows the action decides its place. A closed menu is not
  // visible, so its items give an empty rectangle.
  for (QObject* o : a->associatedObjects()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || !w->isVisible()) continue;
    if (auto* bar = qobject_cast<QMenuBar*>(w))
      return QRect(bar->mapToGlobal(bar->actionGeometry(a).topLeft()), bar->actionGeometry(a).size());
    if (auto* menu = qobject_cast<QMenu*>(w))
      return QRect(menu->mapToGlobal(menu->actionGeometry(a).topLeft()), menu->actionGeometry(a).size());
    if (auto* bar = qobject_cast<QToolBar*>(w))
      if (QWidget* b = bar->widgetForAction(a); b && b->isVisible())
        return QRect(b->mapToGlobal(QPoint(0, 0)), b->size());
  }
  return QRect();
}

}  // namespace

bool TestReportEnabled() { return !ReportPath().empty(); }

void TestReport(const std::string& line) {
  std::string path = ReportPath();
  if (path.empty()) return;
  // Each line is appended through its own open and close, so the file holds every line written up
  // to this point.
  std::ofstream(path, std::ios::binary | std::ios::app) << OneLine(line) << "\n";
}

void TestReportForms(const std::string& why) {
  if (!TestReportEnabled()) return;
  TestReport("snapshot " + why);
  for (Form* f : LoadedForms()) TestReportForm(f);
  TestReport("snapshot-end " + why);
}

void TestReportForm(const Form* f) {
  if (!TestReportEnabled()) return;
  // Forms are told apart as name[tag], a prefix shared by every line that belongs to the form.
  std::string id = f->Name() + "[" + f->Tag() + "]";
  TestReport("form " + id + " visible=" + (f->Visible() ? "1" : "0") +
             " left=" + std::to_string(f->Left()) + " top=" + std::to_string(f->Top()) +
             " width=" + std::to_string(f->Width()) + " height=" + std::to_string(f->Height()) +
             " scalewidth=" + std::to_string(f->ScaleWidth()) +
             " scaleheight=" + std::to_string(f->ScaleHeight()) + " caption=" + f->Caption());
  // Qt's internal and unnamed children are skipped. Controls of nested forms, and the nested forms
  // themselves, are left to their own form's lines.
  for (QWidget* w : f->findChildren<QWidget*>())
    if (!Internal(w) && OwnerForm(w) == f && !qobject_cast<const Form*>(w)) ReportWidget(id, w, f);
  for (QAction* a : f->findChildren<QAction*>()) {
    // Unnamed actions and those of nested forms are skipped.
    if (a->objectName().isEmpty() || OwnerForm(a) != f) continue;
    QRect r = ActionRect(a);
    TestReport("action " + id + " " + Str(a->objectName()) + " rect=" + Num(r.x()) + "," + Num(r.y()) + "," +
               Num(r.width()) + "," + Num(r.height()) + " enabled=" + Flag(a->isEnabled()) +
               " visible=" + Flag(a->isVisible()) + " checked=" + Flag(a->isChecked()) + " text=" + Str(a->text()));
  }
}

void OnTestRequest(const std::string& verb, TestRequestHandler handler) {
  Handlers()[verb] = std::move(handler);
}

void StartTestReport() {
  if (!TestReportEnabled()) return;
  // Every form event line is reported, and a form being unloaded gets one last full description.
  SetFormEventHook([](const std::string& line, const Form* unloading) {
    TestReport(line);
    if (unloading) TestReportForm(unloading);
  });
}

void StartTestRequests() {
  std::string path = ReportPath();
  if (path.empty()) return;
  StartTestReport();
  // The application owns the timer: it goes with it.
  static QPointer<QTimer> watching;
  // A second call does nothing while the first timer lives; without an application there is
  // nothing to own the timer.
  if (watching || !QCoreApplication::instance()) return;
  auto* timer = new QTimer(QCoreApplication::instance());
  watching = timer;
  // The read position is shared by every tick of the timer, so each request line runs only once.
  auto offset = std::make_shared<std::streamoff>(0);
  QObject::connect(timer, &QTimer::timeout, [path, offset] {
    // The file is opened again on each tick, so it may be created or added to at any time.
    std::ifstream in(path + ".req", std::ios::binary);
    if (!in) return;
    in.seekg(*offset);
    std::string line;
    while (std::getline(in, line)) {
      // A line that reached end of file has no newline yet: the offset stays where it was and the
      // line is read whole on a later tick.
      if (in.eof()) break;  // a line still being written
      *offset = in.tellg();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Each request runs from a timer of its own, so that one which opens
      // a modal window or waits does not hold up the ones after it: they
      // run inside its wait. (Neither this timer nor a posted event would
      // run again inside a wait that they started.)
      if (!line.empty()) QTimer::singleShot(1, QCoreApplication::instance(), [line] { RunRequest(line); });
    }
  });
  // The request file is checked every 100 ms.
  timer->start(100);
}

}  // namespace plat
