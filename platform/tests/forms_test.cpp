/*
 * Exercises the form layer built on Qt widgets: twip-to-pixel conversion and control geometry, MDI
 * child forms inside a parent's document area, the query-then-unload close sequence and deferred
 * deletion, modal waits that keep other events running, Enter and Esc on dialogs, typing limits on
 * line edits, centring a dialog over its owner, the End handler and the file-driven test report.
 * The test forms log their event callbacks in the shared list g_events, so a test can compare the
 * exact order of queries and unloads. The MDI tests share a fixture that builds and shows a parent
 * form first, then unloads it and runs deferred deletes afterwards, so forms unloaded in one test
 * are deleted before the next test starts.
 */
#include <gtest/gtest.h>

#include <regex>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <cstdlib>

#include "forms.h"
#include "guimain.h"
#include "testreport.h"
#include "testsupport.h"

using namespace plat;

namespace {

// Callback log shared by Main and Child, with entries such as "query frmA 4" (form name, then
// unload mode); tests clear it just before the calls whose order they check.
std::vector<std::string> g_events;

// MDI parent form whose query-unload answer comes from refuse, so a test can make closing the main
// window fail.
class Main : public Form {
 public:
  Main() : Form("frmMain", MdiParent) {}
  int refuse = 0;

 protected:
  void Form_Load() override { g_events.push_back("load main"); }
  void Form_QueryUnload(int& cancel, int mode) override {
    g_events.push_back("query main " + std::to_string(mode));
    // Any nonzero refuse cancels; a test that sets it must put it back to 0 before TearDown, or
    // TearDown's Unload would be refused as well.
    cancel = refuse;
  }
  void Form_Unload(int&) override { g_events.push_back("unload main"); }
};

// MDI child with one label named lblText in its client area; a stubborn child refuses only when it
// is closed through its own close box.
class Child : public Form {
 public:
  explicit Child(const std::string& name, bool stubborn = false)
      : Form(name, MdiChild), stubborn_(stubborn) {
    label = new QLabel(Client());
    label->setObjectName("lblText");
  }
  QLabel* label;
  int resizes = 0;
  int activations = 0;

 protected:
  void Form_QueryUnload(int& cancel, int mode) override {
    g_events.push_back("query " + Name() + " " + std::to_string(mode));
    // Closing the main window queries children with another mode (4 in the close test below), so a
    // stubborn child still unloads then.
    if (stubborn_ && mode == vbFormControlMenu) cancel = 1;
  }
  void Form_Unload(int&) override { g_events.push_back("unload " + Name()); }
  // These counters let tests check that resizing the inner area and activating the window reached
  // the form.
  void Form_Resize() override { ++resizes; }
  void Form_Activate() override { ++activations; }

 private:
  bool stubborn_;
};

// Plain form with no MDI role, used by the modal tests.
class Dialog : public Form {
 public:
  Dialog() : Form("frmDialog") {}
};

// At 15 twips per pixel, 60 twips give 4 pixels and 1440 give 96; 22 and 7 are not whole pixels
// and give 1 and 0, and -30 gives -2.
TEST(Twips, ConvertAtFifteenPerPixel) {
  struct Case {
    int twips, pixels;
  } cases[] = {{0, 0}, {15, 1}, {1440, 96}, {60, 4}, {22, 1}, {7, 0}, {-30, -2}};
  for (auto& c : cases) {
    EXPECT_EQ(TwipsToPixels(c.twips), c.pixels) << c.twips;
  }
  EXPECT_EQ(PixelsToTwips(96), 1440);
}

// 60, 120, 1500 and 300 twips are 4, 8, 100 and 20 whole pixels, so reading them back gives the
// same twips; changing the width leaves the left edge where it was.
TEST(Twips, ControlGeometryRoundTrips) {
  QWidget parent;
  QLabel l(&parent);
  MoveTw(&l, 60, 120, 1500, 300);
  EXPECT_EQ(GetLeft(&l), 60);
  EXPECT_EQ(GetTop(&l), 120);
  EXPECT_EQ(GetWidth(&l), 1500);
  EXPECT_EQ(GetHeight(&l), 300);
  SetWidth(&l, 3000);
  EXPECT_EQ(GetWidth(&l), 3000);
  EXPECT_EQ(GetLeft(&l), 60);
}

TEST(Text, SingleByteTextRoundTrips) {
  QLabel l;
  // Bytes above 0x7F, which are not valid UTF-8 here, must come back from the widget unchanged.
  std::string text = "Caf\xe9 \x80 5";
  SetText(&l, text);
  EXPECT_EQ(GetText(&l), text);
  // ArrayName builds a control-array member's name in the form name(index).
  EXPECT_EQ(ArrayName("lblEventhist", 3), "lblEventhist(3)");
  // Label text is shown as it stands, never as markup.
  SetText(&l, "<b>bold</b> & more");
  EXPECT_EQ(l.textFormat(), Qt::PlainText);
  EXPECT_EQ(GetText(&l), "<b>bold</b> & more");
}

// Each MDI test starts with a shown parent form of 12000 by 9000 twips, which is 800 by 600
// pixels.
class MdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    main = new Main;
    main->Move(0, 0, 12000, 9000);
    main->Show();
  }
  void TearDown() override {
    // The End handler is cleared so that a handler installed by one test cannot run in the next.
    SetEndHandler(nullptr);
    // main is a QPointer, so it is null once the parent has been deleted, and Unload is only
    // called on a parent that still exists.
    if (main) main->Unload();
    // Runs pending deleteLater calls now, so forms unloaded during the test are gone before the
    // next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QPointer<Main> main;
};

TEST_F(MdiTest, ChildrenLiveInTheAreaWithTwipGeometry) {
  // MdiParentForm returns the shown MdiParent form that children attach to.
  ASSERT_EQ(MdiParentForm(), main.data());
  auto* c = new Child("frmA");
  c->SetTag("3");
  // Load creates the child without showing it, so Visible stays false until Show.
  c->Load();
  c->Move(30, 30, 4500, 3000);
  EXPECT_FALSE(c->Visible());
  c->Show();
  EXPECT_TRUE(c->Visible());
  // Once shown, the child lives in a QMdiSubWindow of the parent's document area; Left, Top, Width
  // and Height give that frame in twips.
  ASSERT_NE(c->SubWindow(), nullptr);
  EXPECT_EQ(c->SubWindow()->mdiArea(), main->MdiArea());
  EXPECT_EQ(c->Left(), 30);
  EXPECT_EQ(c->Top(), 30);
  EXPECT_EQ(c->Width(), 4500);
  EXPECT_EQ(c->Height(), 3000);
  // The inner area is smaller than the frame, by the frame's border and title.
  EXPECT_GT(c->ScaleWidth(), 0);
  EXPECT_LT(c->ScaleWidth(), c->Width());
  EXPECT_LT(c->ScaleHeight(), c->Height());
  // Moving the left edge keeps the width unchanged.
  c->SetLeft(4560);
  EXPECT_EQ(c->Left(), 4560);
  EXPECT_EQ(c->Width(), 4500);
  EXPECT_EQ(c->Tag(), "3");
  // The main window's inner size is its document area.
  EXPECT_EQ(main->ScaleWidth(), PixelsToTwips(main->MdiArea()->viewport()->width()));
  EXPECT_LT(main->ScaleWidth(), main->Width() + 1);
}

// The inner size is already known before the child is first shown and does not change when it
// appears; a 6000-twip frame leaves more than 4500 twips inside.
TEST_F(MdiTest, HiddenChildKnowsItsInnerSize) {
  auto* c = new Child("frmHiddenSize");
  c->Load();
  c->Move(0, 0, 6000, 4500);
  int hidden = c->ScaleWidth();
  c->Show();
  EXPECT_EQ(c->ScaleWidth(), hidden);
  EXPECT_GT(hidden, 4500);
}

TEST_F(MdiTest, ResizeOfTheInnerAreaRunsFormResize) {
  auto* c = new Child("frmR");
  c->Show();
  c->Move(0, 0, 4500, 3000);
  int before = c->resizes;
  // Widening the frame widens the inner area, which must call Form_Resize at least once.
  c->SetWidth(6000);
  EXPECT_GT(c->resizes, before);
}

TEST_F(MdiTest, CaptionShowsInTheWindowMenu) {
  auto* a = new Child("frmA");
  a->SetCaption("History:");
  a->Show();
  auto* b = new Child("frmB");
  b->SetCaption("Newsrig Server : R&D");
  b->Show();
  // Loaded but never shown, so it gets no entry in the window list.
  auto* hidden = new Child("frmC");
  hidden->SetCaption("Hidden one");
  hidden->Load();
  EXPECT_EQ(a->SubWindow()->windowTitle(), "History:");

  // The window list is rebuilt when the menu is about to show; emitting aboutToShow builds it
  // without opening the menu.
  QMenu menu;
  main->SetWindowListMenu(&menu);
  main->MdiArea()->setActiveSubWindow(b->SubWindow());
  emit menu.aboutToShow();
  QStringList texts;
  QString checked;
  for (QAction* act : menu.actions()) {
    texts << act->text();
    if (act->isChecked()) checked = act->text();
  }
  // Entries are numbered &1, &2 in the order the children were shown, and a literal & in a caption
  // is doubled so that it shows as text instead of marking a shortcut.
  EXPECT_EQ(texts, QStringList({"&1 History:", "&2 Newsrig Server : R&&D"}));
  // The active sub-window's entry is the checked one, and making b active ran its Form_Activate.
  EXPECT_EQ(checked, "&2 Newsrig Server : R&&D");
  EXPECT_GT(b->activations, 0);
  // Choosing an entry activates that window.
  menu.actions()[0]->trigger();
  EXPECT_EQ(main->MdiArea()->activeSubWindow(), a->SubWindow());
}

TEST_F(MdiTest, ClosingTheMainWindowUnloadsEveryChildFirst) {
  auto* a = new Child("frmA");
  a->Show();
  auto* h = new Child("frmH", true);
  h->Show();
  g_events.clear();
  // close on the main window queries every form before any of them unloads: main with mode 0, then
  // each child with mode 4. The children then unload in order and the main form last; frmH refuses
  // only mode 0, so it still goes.
  EXPECT_TRUE(main->close());
  EXPECT_EQ(g_events, (std::vector<std::string>{"query main 0", "query frmA 4", "query frmH 4",
                                                "unload frmA", "unload frmH", "unload main"}));
  EXPECT_FALSE(a->IsLoaded());
  EXPECT_FALSE(h->IsLoaded());
  EXPECT_FALSE(main->IsLoaded());
  // After the whole close, no form is left in the loaded list.
  EXPECT_TRUE(LoadedForms().empty());
}

TEST_F(MdiTest, ARefusingChildKeepsItsCloseBoxShut) {
  auto* h = new Child("frmH", true);
  h->Show();
  g_events.clear();
  // Closing the sub-window is the close box, which gives mode 0; frmH refuses it, so the form
  // stays loaded and visible and no unload runs.
  h->SubWindow()->close();
  EXPECT_TRUE(h->IsLoaded());
  EXPECT_TRUE(h->Visible());
  EXPECT_EQ(g_events, (std::vector<std::string>{"query frmH 0"}));
  // From code it goes.
  EXPECT_TRUE(h->Unload());
  EXPECT_FALSE(h->IsLoaded());
}

TEST_F(MdiTest, RefusedMainCloseKeepsEverything) {
  auto* a = new Child("frmA");
  a->Show();
  main->refuse = 1;
  // Main cancels, so close returns false and the child stays loaded too.
  EXPECT_FALSE(main->close());
  EXPECT_TRUE(a->IsLoaded());
  EXPECT_TRUE(main->IsLoaded());
  // Reset so that TearDown's Unload is not refused.
  main->refuse = 0;
}

TEST_F(MdiTest, UnloadedChildIsDeletedLater) {
  QPointer<Child> c = new Child("frmGone");
  c->Show();
  // Unload hides and unloads at once, but the object is only deleted through the event loop, so
  // the QPointer stays set until deferred deletes run.
  c->Unload();
  EXPECT_TRUE(c);  // still valid right after its own unload
  EXPECT_FALSE(c->IsLoaded());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(c);
}

// ShowModal waits in a nested event loop; the other timer keeps ticking inside it, and Hide on the
// fifth tick ends the wait while the form stays loaded.
TEST(Modal, OtherTimersRunWhileAModalFormWaits) {
  auto* d = new Dialog;
  int ticks = 0;
  QTimer other;
  QObject::connect(&other, &QTimer::timeout, [&] {
    if (++ticks == 5) d->Hide();
  });
  other.start(5);
  d->ShowModal();
  EXPECT_GE(ticks, 5);
  EXPECT_TRUE(d->IsLoaded());
  EXPECT_FALSE(d->Visible());
  // The dialog is still loaded after the wait, so it is unloaded here.
  d->Unload();
}

TEST(Modal, UnloadEndsTheModalWait) {
  auto* d = new Dialog;
  // Unloading the form from a timer also ends ShowModal, and the form is then no longer loaded.
  QTimer::singleShot(10, d, [d] { d->Unload(); });
  d->ShowModal();
  EXPECT_FALSE(d->IsLoaded());
}

TEST(Modal, WaitWhileRunsEvents) {
  bool fired = false;
  QTimer::singleShot(10, [&] { fired = true; });
  // WaitWhile runs events until the predicate turns false; without those events the single-shot
  // timer could not fire.
  WaitWhile([&] { return !fired; });
  EXPECT_TRUE(fired);
}

// DialogKey decides one key event for a dialog. Enter goes to a focused push button, otherwise to
// the default button if one is given, and Esc runs the escape callback. The return value says
// whether the key was taken.
TEST(DialogKeys, EnterAndEsc) {
  Form f("frmKeys");
  auto* edit = new QLineEdit(f.Client());
  auto* ok = new QPushButton("OK", f.Client());
  auto* other = new QPushButton("Other", f.Client());
  auto* box = new QCheckBox("Box", f.Client());
  std::vector<std::string> pressed;
  QObject::connect(ok, &QPushButton::clicked, [&] { pressed.push_back("ok"); });
  QObject::connect(other, &QPushButton::clicked, [&] { pressed.push_back("other"); });
  auto escape = [&] { pressed.push_back("esc"); };
  struct Case {
    const char* what;
    QObject* on;
    int key;
    bool withDefault;
    bool taken;
    std::vector<std::string> pressed;
  } cases[] = {
      {"Enter in a box presses the default button", edit, Qt::Key_Return, true, true, {"ok"}},
      {"keypad Enter too", edit, Qt::Key_Enter, true, true, {"ok"}},
      {"Enter on a button presses that one", other, Qt::Key_Return, true, true, {"other"}},
      {"Enter on a check box presses the default button", box, Qt::Key_Return, true, true, {"ok"}},
      {"Enter without a default is left alone", edit, Qt::Key_Return, false, false, {}},
      {"a focused button takes Enter without a default", other, Qt::Key_Enter, false, true, {"other"}},
      {"Esc runs the escape", edit, Qt::Key_Escape, true, true, {"esc"}},
      {"other keys are left alone", edit, Qt::Key_A, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pressed.clear();
    // Only the letter case carries text; Enter and Esc are told apart by key code alone.
    QKeyEvent k(QEvent::KeyPress, c.key, Qt::NoModifier, c.key == Qt::Key_A ? "a" : "");
    EXPECT_EQ(DialogKey(c.on, &k, c.withDefault ? ok : nullptr, escape), c.taken);
    EXPECT_EQ(pressed, c.pressed);
  }
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
  // A release of Enter is not taken, even when a default button is given.
  EXPECT_FALSE(DialogKey(edit, &release, ok, escape));
  f.Unload();
}

// Enter that reaches a form, as the operator presses it: the focused push
// button, else the form's default button; a multi-line box keeps it.
TEST(DialogKeys, EnterOnAFormPressesTheFocusedButtonElseTheDefault) {
  // Unlike the test above, these keys go through real event delivery to the focused widget, so the
  // form must be shown and active for setFocus to take effect.
  Form f("frmEnter");
  auto* edit = new QLineEdit(f.Client());
  auto* ok = new QPushButton("OK", f.Client());
  auto* other = new QPushButton("Other", f.Client());
  auto* box = new QCheckBox("Box", f.Client());
  auto* notes = new QPlainTextEdit(f.Client());
  auto* shown = new QPlainTextEdit(f.Client());
  shown->setReadOnly(true);
  auto* frame = new QWidget(f.Client());
  auto* inner = new QPushButton("Inner", frame);  // a button inside a frame
  // Widgets are stacked 500 twips apart, each 3000 by 400 twips, so none of them overlaps another.
  int y = 0;
  for (QWidget* w : std::initializer_list<QWidget*>{edit, ok, other, box, notes, shown, frame})
    MoveTw(w, 0, (y += 500), 3000, 400);
  std::vector<std::string> pressed;
  QObject::connect(ok, &QPushButton::clicked, [&] { pressed.push_back("ok"); });
  QObject::connect(other, &QPushButton::clicked, [&] { pressed.push_back("other"); });
  QObject::connect(inner, &QPushButton::clicked, [&] { pressed.push_back("inner"); });
  f.Show();
  f.activateWindow();
  struct Case {
    const char* what;
    QWidget* focus;
    int key;
    bool withDefault;
    std::vector<std::string> pressed;
  } cases[] = {
      {"Enter on a button presses it", other, Qt::Key_Return, false, {"other"}},
      {"keypad Enter too", other, Qt::Key_Enter, false, {"other"}},
      {"the focused button before the default", other, Qt::Key_Return, true, {"other"}},
      {"a button inside a frame", inner, Qt::Key_Return, false, {"inner"}},
      {"the default button itself", ok, Qt::Key_Return, true, {"ok"}},
      {"Enter in a one-line box presses the default", edit, Qt::Key_Return, true, {"ok"}},
      {"Enter in a one-line box without a default: nothing", edit, Qt::Key_Return, false, {}},
      {"Enter on a check box presses the default", box, Qt::Key_Return, true, {"ok"}},
      {"a multi-line box keeps Enter", notes, Qt::Key_Return, true, {}},
      {"a read-only multi-line box too", shown, Qt::Key_Return, true, {}},
      {"Space still presses a button", other, Qt::Key_Space, false, {"other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pressed.clear();
    // Each case sets the default flag afresh, empties the multi-line box and moves focus with a
    // tab reason.
    ok->setDefault(c.withDefault);
    notes->clear();
    c.focus->setFocus(Qt::TabFocusReason);
    const QString text = c.key == Qt::Key_Space ? " " : "\r";
    // Both press and release are sent because a push button clicks on the release of Space.
    for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      // Keypad Enter carries KeypadModifier, as a real keypad key does.
      QKeyEvent k(type, c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier, text);
      QApplication::sendEvent(c.focus, &k);
    }
    EXPECT_EQ(pressed, c.pressed);
    if (c.focus == notes) {
      // The multi-line box took the Enter itself and gained exactly one line break, since the box
      // is cleared before every case.
      EXPECT_EQ(notes->toPlainText(), "\n");
    }
  }
  // A disabled default button is not pressed.
  pressed.clear();
  // A default button that is disabled is skipped, so Enter in the line edit presses nothing.
  ok->setDefault(true);
  ok->setEnabled(false);
  edit->setFocus(Qt::TabFocusReason);
  QKeyEvent k(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QApplication::sendEvent(edit, &k);
  EXPECT_TRUE(pressed.empty());
  f.Unload();
}

TEST(TypingLimit, TypingAndPastesStopAtTheLimitAndCodeTextStays) {
  QLineEdit box;
  // SetTypingLimit caps what the user can type or paste. A paste keeps only what fits, so 98765
  // under a limit of 4 becomes 9876, and a further 1 is dropped.
  SetTypingLimit(&box, 4);
  EXPECT_EQ(TypingLimit(&box), 4);
  box.insert("98765");  // as a paste: what fits
  EXPECT_EQ(box.text(), "9876");
  box.insert("1");
  EXPECT_EQ(box.text(), "9876");
  // Selecting the 8 and the 7 frees two places, so abc is cut to ab and the cursor ends after it,
  // at 3.
  box.setSelection(1, 2);
  box.insert("abc");  // replaces two, takes two
  EXPECT_EQ(box.text(), "9ab6");
  EXPECT_EQ(box.cursorPosition(), 3);

  // Placed from code under a raised limit, a longer text stays whole and
  // may only shrink.
  SetTypingLimit(&box, 10);
  // Text set from code is not cut: all 10 characters stay after the limit drops to 6. Typing at
  // the end is refused, and after a backspace the text still has 9 characters, above 6, so xy is
  // refused too.
  box.setText("0123456789");
  SetTypingLimit(&box, 6);
  EXPECT_EQ(box.text(), "0123456789");
  box.end(false);
  box.insert("x");
  EXPECT_EQ(box.text(), "0123456789");
  box.backspace();
  box.insert("xy");  // still longer than the limit: no more
  EXPECT_EQ(box.text(), "012345678");

  // A limit of 0 lifts the cap, so 40 more characters make 49.
  SetTypingLimit(&box, 0);
  box.insert(QString(40, 'z'));
  EXPECT_EQ(box.text().size(), 49);
  QLineEdit plain;
  // TypingLimit also reports a maxLength set directly on a QLineEdit.
  plain.setMaxLength(12);
  EXPECT_EQ(TypingLimit(&plain), 12);
}

// Owner and dialog rectangles given as fractions of the screen's free area.
enum class Expect { Centred, RightAndBottomEdges, TopLeftCorner };
// One case: the owner's rectangle and the dialog's size as fractions of the available area, and
// the placement expected.
struct CentreCase {
  const char* name;
  double ox, oy, ow, oh;  // owner
  double dw, dh;          // dialog size
  Expect expect;
};

TEST(Placement, CentredOverTheOwnerAndKeptOnTheScreen) {
  const CentreCase cases[] = {
      {"middle", 0.25, 0.25, 0.5, 0.5, 0.2, 0.2, Expect::Centred},
      {"owner in the top left corner", 0, 0, 0.2, 0.2, 0.6, 0.6, Expect::TopLeftCorner},
      {"owner in the bottom right corner", 0.8, 0.8, 0.2, 0.2, 0.6, 0.6,
       Expect::RightAndBottomEdges},
      {"dialog larger than the screen", 0.4, 0.4, 0.2, 0.2, 1.5, 1.5, Expect::TopLeftCorner},
  };
  QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Fractions become pixels of the primary screen's available area; the cast truncates, so 0.25 of
  // 1000 gives 250.
  auto px = [](double f, int span) { return static_cast<int>(f * span); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget owner;
    owner.setGeometry(area.left() + px(c.ox, area.width()), area.top() + px(c.oy, area.height()),
                      px(c.ow, area.width()), px(c.oh, area.height()));
    owner.show();
    QWidget dialog(&owner, Qt::Dialog);
    dialog.resize(px(c.dw, area.width()), px(c.dh, area.height()));
    dialog.show();
    // CentreOverOwner centres the dialog's frame on the owner's frame, then pulls it back inside
    // the available area.
    CentreOverOwner(&dialog);
    QRect got = dialog.frameGeometry();
    switch (c.expect) {
      case Expect::Centred:
        // Two pixels of slack allow for halving odd sizes.
        EXPECT_LE((got.center() - owner.frameGeometry().center()).manhattanLength(), 2);
        break;
      case Expect::RightAndBottomEdges:
        // An owner in the bottom right corner would push a centred dialog of 0.6 of the area past
        // the edges, so the dialog is held at the right and bottom edges.
        EXPECT_EQ(got.right(), area.right());
        EXPECT_EQ(got.bottom(), area.bottom());
        break;
      case Expect::TopLeftCorner:
        // When the dialog would go past the top left, or is larger than the area, its top left
        // corner is placed at the area's top left.
        EXPECT_EQ(got.topLeft(), area.topLeft());
        break;
    }
  }
}

TEST(End, AnInstalledHandlerSeesTheCode) {
  int code = -1;
  // End passes its code to the installed handler; the handler is removed afterwards so that no
  // other test runs it.
  SetEndHandler([&](int c) { code = c; });
  End(3);
  EXPECT_EQ(code, 3);
  SetEndHandler(nullptr);
}

TEST(Report, InertWithoutItsVariable) {
  ::unsetenv("NEWSRIG_TEST_REPORT");
  // Without the report variable the report is off, and a TestReport call does nothing that fails.
  EXPECT_FALSE(TestReportEnabled());
  TestReport("nothing");  // must not fail
}

TEST(Report, SnapshotsAndRequests) {
  // The report is written to a file in a scratch directory; requests are read from the same path
  // with .req added.
  ts::ScratchDir dir("report");
  std::string report = dir / "report.txt";
  ::setenv("NEWSRIG_TEST_REPORT", report.c_str(), 1);
  StartTestReport();
  {
    auto* m = new Main;
    m->Show();
    // A stubborn child with tag 2 and label text hello, placed at 60, 90 with a size of 3000 by
    // 1500 twips, gives known values for its form and label lines.
    auto* c = new Child("frmChild", true);
    c->SetTag("2");
    c->label->setText("hello");
    c->Show();
    c->Move(60, 90, 3000, 1500);
    // Two timers of one name, one of them stopped, and a running one of
    // another name; none would fire by itself during the test.
    int running = 0, stopped = 0, other = 0;
    auto addTimer = [&](const char* name, int& count, bool start) {
      auto* t = new QTimer(c);
      t->setObjectName(name);
      // An interval of an hour keeps the timers from firing during the test, so only a timer
      // request can make them run.
      t->setInterval(3600 * 1000);
      QObject::connect(t, &QTimer::timeout, [&count] { ++count; });
      if (start) t->start();
    };
    addTimer("tmrDaily", running, true);
    addTimer("tmrDaily", stopped, false);
    addTimer("tmrOther", other, true);
    std::string said;
    // The say handler receives the rest of the request line as its argument.
    OnTestRequest("say", [&](const std::string& a) { said = a; });
    StartTestRequests();
    // Four requests in one file, taken top to bottom: fire the running tmrDaily, call the say
    // handler, write a snapshot line, and close frmChild.
    ts::WriteFile(report + ".req",
                  "timer tmrDaily\nsay two words\nsnapshot now\nclose frmChild\n");
    // The wait runs events, and the requests are read during that time.
    ASSERT_TRUE(ts::WaitFor([&] { return said == "two words"; }));
    // Requests are taken in order: the timer request has been handled.
    EXPECT_EQ(running, 1);
    // The stopped timer of the same name and the timer with another name do not fire.
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(other, 0);
    std::string text = ts::ReadFile(report);
    // A line holds a keyword, the form name and the tag; the main form's tag is empty, hence the
    // space before the newline.
    EXPECT_NE(text.find("load frmMain \n"), std::string::npos) << text;
    EXPECT_NE(text.find("snapshot now\n"), std::string::npos) << text;
    EXPECT_NE(text.find("form frmChild[2] visible=1 left=60 top=90 width=3000 height=1500"),
              std::string::npos) << text;
    // A label line gives the label's rectangle, enabled and visible flags, back and fore colours
    // as numbers, and its text; the regex leaves the position and colours open.
    std::regex label(R"(label frmChild\[2\] lblText rect=-?\d+,-?\d+,\d+,\d+ enabled=1 visible=1 back=\d+ fore=\d+ text=hello\n)");
    EXPECT_TRUE(std::regex_search(text, label)) << text;
    // The close request went through the close box, which this child refuses.
    EXPECT_TRUE(c->IsLoaded());
    // A request appended later is still taken, once.
    std::ofstream(report + ".req", std::ios::app) << "close frmMain\n";
    // The unloaded form is deleted while the wait runs events.
    QPointer<Main> main(m);
    // Closing the main window unloads the child as well; the check passes once main is deleted or
    // no longer loaded.
    ASSERT_TRUE(ts::WaitFor([&] { return !main || !main->IsLoaded(); }));
    text = ts::ReadFile(report);
    // Each unloading form's own lines follow its "unload" line.
    auto child = text.find("unload frmChild 2\nform frmChild[2] ");
    auto mainAt = text.find("unload frmMain \nform frmMain[] ");
    ASSERT_NE(child, std::string::npos) << text;
    ASSERT_NE(mainAt, std::string::npos) << text;
    EXPECT_LT(child, mainAt);
    // Main has no label, so no label line names it.
    EXPECT_EQ(text.find("label frmMain"), std::string::npos) << text;
  }
  ::unsetenv("NEWSRIG_TEST_REPORT");
  // With no fixture in this test, it runs deferred deletes itself so that the deleted forms are
  // cleared.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
