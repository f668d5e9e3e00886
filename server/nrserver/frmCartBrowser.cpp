/*
 * A fixed-size picker window that shows the cart records a page of kCells at a time, with cell i
 * showing cart TopCart + i. The user scrolls, jumps, searches and acts on the highlighted cart
 * through a toolbar, a right-click menu and keys. Redraw fills every cell from the cart records,
 * while HighlightSelectedCart repaints only the old and the new selection. Button and menu
 * commands are queued through AfterThisEvent, and each command that opens a box checks again that
 * the window is still loaded before touching it. PickCart shows the window modally and returns its
 * tag text, which ChooseCart, a double click or CancelPick set before the window hides.
 */
#include "frmCartBrowser.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

#include <cmath>
#include <cstdio>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Airdeck_Audio_Routines.h"
#include "GeneralFunctions.h"
#include "NewsrigServerAPI.h"
#include "PLayerSpecific_API.h"
#include "errors.h"
#include "frmFindCart.h"
#include "frmMoveCopyCart.h"
#include "colorref.h"
#include "modGoodInputBox.h"
#include "msgbox.h"
#include "numtext.h"
#include "paths.h"

// Set in Form_Load and cleared in Form_Unload.
bool CartBrowserOpen = false;
// The QPointer becomes null when the window is destroyed; CartBrowserWindow then builds a new one.
QPointer<frmCartBrowser> CartBrowserForm;

namespace {

// Colours of cells that hold no cart, and of the highlighted cell.
constexpr int32_t kGreyBack = static_cast<int32_t>(0x8000000F);
constexpr int32_t kGreyFore = 0x7A7A7A;
constexpr int32_t kSelectedBack = 0xC00000;
constexpr int32_t kSelectedFore = 0xFFFFFF;

struct ToolbarEntry {
  const char* key;
  const char* tooltip;
  const char* picture;
  bool separatorBefore;
};

// `key` is stored as each action's data, and both ToolbarButton and Toolbar1_ButtonClick match on
// it. `picture` names the ":/browser/<picture>.png" icon, and separatorBefore puts a separator
// ahead of EDIT and DELETE.
const ToolbarEntry kToolbar[] = {
    {"SELECT", "Select Highlighted Cart", "Select", false},
    {"PLAY", "Play Selected Cart", "Play", false},
    {"JUMP", "Jump to a numbered cart", "Jump", false},
    {"FIND", "Find a cart by a text search", "Find", false},
    {"MOVE", "Move Highlighted Cart", "Move", false},
    {"COPY", "Copy Highlighted Cart", "Copy", false},
    {"EDIT", "Edit the highlighted Cart", "Edit", true},
    {"DELETE", "Delete Highlighted Cart", "Delete", true},
};

// An empty string counts as blank too.
bool AllBlank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// Cuts or pads to exactly 20 characters: "abc" becomes "abc" followed by 17 blanks.
std::string Line20(const std::string& s) {
  std::string l = s.substr(0, 20);
  l.resize(20, ' ');
  return l;
}

// Rounds to the nearest whole number, an exact half to the even one.
int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// A file that exists and is not hidden (a name starting with ".").
bool PlainFileExists(const std::string& path) {
  return SafeFileLen(path) >= 0 && GetFileNameFromPath(path).rfind('.', 0) != 0;
}

}  // namespace

// A blank first line takes the second line, or the third when both are blank; the cell then shows
// that line followed by the second. When the 40 characters have no blank, or their first blank
// lies past index 29, a blank is put in after character 35. Two 20-letter lines with no blanks
// therefore give 35 letters, a blank, then 5 letters. The number is padded to five digits, so cart
// 42 gives " 00042 : ".
std::string CartCellText(int32_t n, const std::string& line1, const std::string& line2,
                         const std::string& line3) {
  std::string l1 = Line20(line1), l2 = Line20(line2), l3 = Line20(line3);
  if (AllBlank(l1)) l1 = l2;
  if (AllBlank(l1)) l1 = l3;
  std::string s = l1 + l2;
  size_t blank = s.find(' ');
  if (blank == std::string::npos || blank + 1 > 30) s = s.substr(0, 35) + " " + s.substr(35);
  char num[16];
  std::snprintf(num, sizeof num, "%05d", n);
  return " " + std::string(num) + " : " + s;
}

// All placement is in twips through plat::MoveTw. Cells are used from index 1 to kCells; index 0
// is built but stays hidden, and cellTag_ mirrors each cell's "tag" property.
frmCartBrowser::frmCartBrowser() : plat::Form("frmCartBrowser") {
  SetCaption("Cart Browser");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  QWidget* c = Client();

  Toolbar1 = new QToolBar(c);
  Toolbar1->setObjectName("Toolbar1");
  Toolbar1->setIconSize(QSize(20, 20));
  Toolbar1->setMovable(false);
  Toolbar1->setFloatable(false);
  Toolbar1->setFocusPolicy(Qt::NoFocus);
  plat::MoveTw(Toolbar1, 0, 0, 4935, 405);
  int k = 0;
  for (const ToolbarEntry& e : kToolbar) {
    if (e.separatorBefore) Toolbar1->addSeparator();
    QAction* a = Toolbar1->addAction(QIcon(QString(":/browser/") + e.picture + ".png"), e.tooltip);
    a->setObjectName(QString("Toolbar1(%1)").arg(e.key));
    a->setToolTip(e.tooltip);
    a->setData(QString(e.key));
    std::string key = e.key;
    connect(a, &QAction::triggered, this,
            [this, key] { AfterThisEvent([key](frmCartBrowser& b) { b.Toolbar1_ButtonClick(key); }); });
    toolbarButtons_[k++] = a;
  }

  fraCarts = new QFrame(c);
  fraCarts->setObjectName("fraCarts");
  plat::MoveTw(fraCarts, 60, 420, 4215, 4575);
  QFont cellFont = font();
  cellFont.setPointSizeF(8);
  for (int i = 0; i <= kCells; ++i) {
    QLabel* l = new QLabel(fraCarts);
    l->setObjectName(QString::fromStdString(plat::ArrayName("CartNameL", i)));
    l->setFont(cellFont);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->setAutoFillBackground(true);
    // Cell i sits at (i - 1) x 240 twips and is 255 high.
    plat::MoveTw(l, 0, i == 0 ? 0 : (i - 1) * 240, 4200, 255);
    l->installEventFilter(this);
    CartNameL[i] = l;
    cellTag_[i] = "0";
  }
  CartNameL[0]->hide();
  // Later cells lie over the 15 twips each cell shares with the one above.
  for (int i = 1; i <= kCells; ++i) CartNameL[i]->raise();

  auto arrow = [this, c](const char* name, int index, const char* picture, int top) {
    auto* b = new QPushButton(c);
    b->setObjectName(QString::fromStdString(plat::ArrayName(name, index)));
    b->setIcon(QIcon(QString(":/browser/") + picture + ".png"));
    b->setIconSize(QSize(24, 24));
    plat::MoveTw(b, 4320, top, 495, 495);
    return b;
  };
  cmdBigScroll[0] = arrow("cmdBigScroll", 0, "PageUp", 420);
  cmdSmallScroll[0] = arrow("cmdSmallScroll", 0, "LineUp", 900);
  cmdSmallScroll[1] = arrow("cmdSmallScroll", 1, "LineDown", 4020);
  cmdBigScroll[1] = arrow("cmdBigScroll", 1, "PageDown", 4500);
  // A redraw may wait in a box: the buttons' moves run after their click,
  // as the commands do.
  connect(cmdBigScroll[0], &QPushButton::clicked, this, [this] { AfterThisEvent(&frmCartBrowser::PageUp); });
  connect(cmdBigScroll[1], &QPushButton::clicked, this, [this] { AfterThisEvent(&frmCartBrowser::PageDown); });
  connect(cmdSmallScroll[0], &QPushButton::clicked, this, [this] { AfterThisEvent(&frmCartBrowser::LineUp); });
  connect(cmdSmallScroll[1], &QPushButton::clicked, this, [this] { AfterThisEvent(&frmCartBrowser::LineDown); });

  mnuCartActions = new QMenu(this);
  mnuCartActions->setObjectName("mnuCartActions");
  // An item with no click handler gets no connection; this applies only to MnuDetails, which is
  // shown disabled as a line of information.
  auto item = [this](const char* name, const char* text, void (frmCartBrowser::*click)()) {
    QAction* a = mnuCartActions->addAction(text);
    a->setObjectName(name);
    if (click) connect(a, &QAction::triggered, this, [this, click] { AfterThisEvent(click); });
    return a;
  };
  auto separator = [this] { mnuCartActions->addSeparator(); };
  mnuSelect = item("mnuSelect", "&Select", &frmCartBrowser::mnuSelect_Click);
  QFont bold = mnuSelect->font();
  bold.setBold(true);
  mnuSelect->setFont(bold);
  mnuPlay = item("mnuPlay", "&Play", &frmCartBrowser::mnuPlay_Click);
  mnuRecord = item("mnuRecord", "&Record", &frmCartBrowser::mnuRecord_Click);
  separator();
  mnuTitleRecord = item("mnuTitleRecord", "&Title then Record", &frmCartBrowser::mnuTitleRecord_Click);
  separator();
  mnuImport = item("mnuImport", "&Import", &frmCartBrowser::mnuImport_Click);
  separator();
  mnuMove = item("mnuMove", "&Move", &frmCartBrowser::mnuMove_Click);
  mnuCopy = item("mnuCopy", "&Copy", &frmCartBrowser::mnuCopy_Click);
  separator();
  mnuRename = item("mnuRename", "Re&name", &frmCartBrowser::mnuRename_Click);
  separator();
  mnuDelete = item("mnuDelete", "&Delete", &frmCartBrowser::mnuDelete_Click);
  separator();
  MnuDetails = item("MnuDetails", "", nullptr);
  MnuDetails->setEnabled(false);

  // A hand's next click comes within the double-click time; half as much
  // again covers its way to the window.
  pickHold_ = new QTimer(this);
  pickHold_->setSingleShot(true);
  pickHold_->setInterval(QApplication::doubleClickInterval() * 3 / 2);
  // Clearing Activated lets the next showing run ActivateOnce again.
  connect(pickHold_, &QTimer::timeout, this, [this] {
    Hide();
    Activated = false;
  });

  // Every control passes its keys through the window first.
  setFocusPolicy(Qt::StrongFocus);
  installEventFilter(this);
  // The filter is installed only on the children that exist at this point.
  for (QWidget* w : c->findChildren<QWidget*>()) w->installEventFilter(this);
  setFixedSize(plat::TwipsToPixels(4935), plat::TwipsToPixels(5055));
}

// A linear search over the toolbar actions by their data key; it returns nullptr when nothing
// matches, which Form_Load tests for.
QAction* frmCartBrowser::ToolbarButton(const std::string& key) const {
  for (QAction* a : toolbarButtons_)
    if (a && a->data().toString().toStdString() == key) return a;
  return nullptr;
}

// The call is posted to the application object, so it runs after the current event returns. The
// QPointer and IsLoaded test drop it if the browser was destroyed or unloaded in the meantime.
void frmCartBrowser::AfterThisEvent(std::function<void(frmCartBrowser&)> run) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [self = QPointer<frmCartBrowser>(this), run = std::move(run)] {
        if (self && self->IsLoaded()) run(*self);
      },
      Qt::QueuedConnection);
}

void frmCartBrowser::AfterThisEvent(void (frmCartBrowser::*click)()) {
  AfterThisEvent([click](frmCartBrowser& b) { (b.*click)(); });
}

// The browser opens at the top page with cell 1 selected. Edit is enabled only when the audio
// editor file has a length above 0.
void frmCartBrowser::Form_Load() {
  Move(30, 30);
  CartBrowserOpen = true;
  TopCart = 0;
  SelectedIndex = 1;
  if (QAction* edit = ToolbarButton("EDIT")) edit->setEnabled(SafeFileLen(AudioEditorPath) > 0);
  DrawScreen();
}

void frmCartBrowser::Form_Activate() { ActivateOnce(); }

// The Activated flag makes this run once per showing. A positive tag names the starting cart; a
// tag above kLastCart is rewritten to kLastCart, and a tag of 0 or one that is not numeric just
// draws the current page.
void frmCartBrowser::ActivateOnce() {
  if (Activated) return;
  Activated = true;
  double v = plat::NumericValue(Tag());
  if (v > 0) {
    if (v > kLastCart) {
      SetTag(std::to_string(kLastCart));
      v = kLastCart;
    }
    GotoCart(static_cast<float>(v));
  } else {
    DrawScreen();
  }
}

// finding_ is true only while FindCommand is waiting on the search window.
void frmCartBrowser::Form_Unload(int&) {
  Activated = false;
  CartBrowserOpen = false;
  // The search window it opened closes with it.
  if (finding_ && FindCartForm && FindCartForm->Visible()) FindCartForm->Leave();
}

void frmCartBrowser::SetCell(int i, int32_t back, int32_t fore) {
  plat::SetBackColor(CartNameL[i], back);
  plat::SetForeColor(CartNameL[i], fore);
}

void frmCartBrowser::DrawScreen() { Redraw(); }

// Returns false, before touching any more cells, when the window closed during a length read; the
// scroll callers then stop. Setting PreviousIndex to -1 makes the highlight repaint the selection
// without restoring an old cell, because every cell is painted here anyway.
bool frmCartBrowser::Redraw() {
  // A length that cannot be read is reported in a box that waits: the
  // browser may be closed meanwhile.
  QPointer<frmCartBrowser> self(this);
  setCursor(Qt::WaitCursor);
  PreviousIndex = -1;
  for (int i = 1; i <= kCells; ++i) {
    int32_t n = TopCart + i;
    QLabel* cell = CartNameL[i];
    // Cells before cart 1 or past kLastCart are grey, empty and tagged "0".
    if (n <= 0 || n > kLastCart) {
      SetCell(i, kGreyBack, kGreyFore);
      plat::SetText(cell, "");
      cellTag_[i] = "0";
      cell->setProperty("tag", "0");
      continue;
    }
    CartInfo info;
    // A record that could not be read shows as EmptyCart and is never
    // written: only one read whole and empty is new audio's.
    const bool read = ReadCartInfo(info, n) == 0;
    if (read && info.Length == EmptyCart.Length) {
      std::string audio = CartAudioFile(n);
      // The length is read only for a file that exists and is not hidden; otherwise it stays 0 and
      // nothing is written.
      float len = PlainFileExists(audio) ? GetMediaLength(audio) : 0;
      if (!self || !self->IsLoaded()) return false;
      if (len > 0) {
        info.CuePoint1 = 0;
        info.CuePoint2 = 0;
        info.CuePoint3 = len;
        info.Length = len;
        info.EndPoint = len;
        info.PlayLength = len;
        info.Line1 = std::string(20, '*');
        info.Line2 = Line20("New Audio Found");
        info.Line3 = std::string(20, '*');
        // Once written, the record no longer has the empty length, so later redraws show it as an
        // ordinary cart.
        WriteCartInfo(info, n);
      }
    }
    SetCell(i, info.BackColor, info.ForeColor);
    plat::SetText(cell, CartCellText(n, info.Line1, info.Line2, info.Line3));
    // The tag is the cart number only when Length is 0 or more; CartNameL_MouseDown uses it to
    // enable Delete.
    cellTag_[i] = info.Length < 0 ? "0" : std::to_string(n);
    cell->setProperty("tag", QString::fromStdString(cellTag_[i]));
  }
  update();
  HighlightSelectedCart();
  unsetCursor();
  return true;
}

// The old cell gets back its own colours by reading its record again. Nothing is repainted when
// the selection has not changed.
void frmCartBrowser::HighlightSelectedCart() {
  setCursor(Qt::WaitCursor);
  if (SelectedIndex != PreviousIndex) {
    if (PreviousIndex != -1) {
      CartInfo info;
      ReadCartInfo(info, TopCart + PreviousIndex);
      SetCell(PreviousIndex, info.BackColor, info.ForeColor);
    }
    SetCell(SelectedIndex, kSelectedBack, kSelectedFore);
    PreviousIndex = SelectedIndex;
  }
  unsetCursor();
}

// Example with TopCart 100: cart 100.6 is on the page and rounds to cell 1, so only the highlight
// moves. A cart off the page, such as 300, makes TopCart 299 and cell 1, and the page is redrawn.
void frmCartBrowser::GotoCart(float cart) {
  if (!(cart > 0)) return;
  // A value that rounds below cart 1 is no cart; beyond the last cart is
  // the last cart.
  if (RoundEven(cart) < 1) return;
  if (cart > kLastCart) cart = kLastCart;
  if (TopCart < cart && cart <= TopCart + kCells) {
    int32_t index = RoundEven(static_cast<double>(cart) - TopCart);
    // A value that rounds to no cell of the page changes nothing.
    if (index < 1) return;
    SelectedIndex = index;
    HighlightSelectedCart();
  } else {
    TopCart = RoundEven(static_cast<double>(cart) - 1);
    SelectedIndex = 1;
    DrawScreen();
  }
}

// Returns true when the box was cancelled. The request id is kept so that CloseOwnWindows can
// cancel a box still open; it is cleared afterwards only if no later box has replaced it and the
// window still exists.
bool frmCartBrowser::AskText(const std::string& prompt, const std::string& title, const std::string& defaultText,
                             int32_t maxLength, std::string& text) {
  QPointer<frmCartBrowser> self(this);
  const uint64_t request = NextInputBoxRequest();
  inputRequest_ = request;
  const bool cancelled = GoodInputBox(prompt, title, defaultText, maxLength, text, nullptr);
  if (self && inputRequest_ == request) inputRequest_ = 0;
  return cancelled;
}

// PickCart calls this when a showing ends.
void frmCartBrowser::CloseOwnWindows() {
  if (inputRequest_ != 0) CancelInputBox(inputRequest_);
  inputRequest_ = 0;
  if (finding_ && FindCartForm && FindCartForm->Visible()) FindCartForm->Leave();
}

// The box takes at most 4 characters. Values above kLastCart go to kLastCart, and values of 0 or
// less are ignored.
void frmCartBrowser::MnuJump_Click() {
  QPointer<frmCartBrowser> self(this);
  std::string text;
  bool cancelled = AskText("Enter Cart Number to jump to\n(Maximum = " + std::to_string(kLastCart) + ")",
                                "Jump to Cart", "", 4, text);
  if (cancelled || !self || !self->IsLoaded()) return;
  double v = plat::NumericValue(text);
  if (v > 0) GotoCart(static_cast<float>(std::min<double>(v, kLastCart)));
}

// Moving above cell 1 scrolls back one cart unless the page is already at the top. When Redraw
// reports the window closed, nothing is highlighted.
void frmCartBrowser::LineUp() {
  SelectedIndex -= 1;
  if (SelectedIndex < 1) {
    SelectedIndex = 1;
    if (TopCart > 0) {
      TopCart -= 1;
      if (!Redraw()) return;
    }
  }
  HighlightSelectedCart();
}

// The selection never moves past kLastCart. Moving below the last cell scrolls forward one cart
// while the page does not yet end at kLastCart.
void frmCartBrowser::LineDown() {
  if (TopCart + SelectedIndex >= kLastCart) return;
  SelectedIndex += 1;
  if (SelectedIndex > kCells) {
    SelectedIndex = kCells;
    if (TopCart + kCells < kLastCart) {
      TopCart += 1;
      if (!Redraw()) return;
    }
  }
  HighlightSelectedCart();
}

// SelectedIndex is kept unless the page is clamped to the top, in which case cell 1 is selected.
void frmCartBrowser::PageUp() {
  TopCart -= kCells;
  if (TopCart < 0) {
    TopCart = 0;
    SelectedIndex = 1;
  }
  DrawScreen();
}

// The page is clamped so that it ends at kLastCart, and then the last cell is selected.
void frmCartBrowser::PageDown() {
  TopCart += kCells;
  if (TopCart + kCells > kLastCart) {
    TopCart = kLastCart - kCells;
    SelectedIndex = kCells;
  }
  DrawScreen();
}

// The page is redrawn only when it changes; otherwise only the highlight moves. EndKey does the
// same for the last page.
void frmCartBrowser::HomeKey() {
  SelectedIndex = 1;
  int32_t old = TopCart;
  TopCart = 0;
  if (TopCart != old) DrawScreen();
  else HighlightSelectedCart();
}

void frmCartBrowser::EndKey() {
  SelectedIndex = kCells;
  int32_t old = TopCart;
  TopCart = kLastCart - kCells;
  if (TopCart != old) DrawScreen();
  else HighlightSelectedCart();
}

// The tag is set before Hide, so PickCart's Hidden handler reads the chosen cart.
void frmCartBrowser::ChooseCart() {
  SetTag(std::to_string(SelectedCart()));
  Hide();
  Activated = false;
}

void frmCartBrowser::CancelPick() {
  SetTag("0");
  Hide();
  Activated = false;
}

// Returns true when the key is consumed; false lets the focused control receive it as well. Up,
// Down, Space, J and F5 to F12 are consumed, and the other handled keys run their command and
// still pass on.
bool frmCartBrowser::KeyPreview(int key, Qt::KeyboardModifiers mods, const QString& text) {
  switch (key) {
    case Qt::Key_Up: LineUp(); return true;
    case Qt::Key_Down: LineDown(); return true;
    case Qt::Key_PageUp: PageUp(); return false;
    case Qt::Key_PageDown: PageDown(); return false;
    case Qt::Key_Home: HomeKey(); return false;
    case Qt::Key_End: EndKey(); return false;
    case Qt::Key_Escape: CancelPick(); return false;
    // No cart players: play does nothing, and the key goes no further.
    case Qt::Key_Space: mnuPlay_Click(); return true;
    case Qt::Key_F4:
      // Only Ctrl+F4 with no Shift or Alt closes the browser.
      if ((mods & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) == Qt::ControlModifier) Unload();
      return false;
    default: break;
  }
  if (key >= Qt::Key_F5 && key <= Qt::Key_F12) return true;  // cart players: none here
  // Enter and Return choose the highlighted cart.
  if (text == "\r" || text == "\n") {
    ChooseCart();
    return false;
  }
  if (text == "j" || text == "J") {
    MnuJump_Click();
    return true;
  }
  // F, M and C run their command but leave the key to the control as well.
  if (text == "f" || text == "F") FindCommand();
  else if (text == "m" || text == "M") mnuMove_Click();
  else if (text == "c" || text == "C") mnuCopy_Click();
  return false;
}

bool frmCartBrowser::eventFilter(QObject* o, QEvent* e) {
  // After a pick by double click the window takes no input until it hides;
  // each press of the hand's clicking puts the hide off again.
  if (pickHold_ && pickHold_->isActive()) {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        pickHold_->start();
        return true;
      case QEvent::MouseButtonRelease:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
        return true;
      default: break;
    }
  }
  // A key goes first to the control with the focus (the window when none
  // has it); a key passed on climbs to the parents, which must not take it
  // again.
  QWidget* first = focusWidget() ? focusWidget() : this;
  if (e->type() == QEvent::KeyPress && IsLoaded() && o == first) {
    auto* k = static_cast<QKeyEvent*>(e);
    QPointer<frmCartBrowser> self(this);
    const bool consumed = KeyPreview(k->key(), k->modifiers(), k->text());
    // A command that waited may have closed the window meanwhile: its
    // controls take no key then.
    if (consumed || !self || !self->IsLoaded()) return true;
  }
  // Clicks on a cell are handled here and never reach the label itself.
  if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
    for (int i = 1; i <= kCells; ++i) {
      if (o != CartNameL[i]) continue;
      auto* m = static_cast<QMouseEvent*>(e);
      if (e->type() == QEvent::MouseButtonPress) CartNameL_MouseDown(i, m->button());
      else CartNameL_DblClick(i);
      return true;
    }
  }
  return plat::Form::eventFilter(o, e);
}

// A right click sets Delete from the cell's tag before the menu is built; ShowCartActionMenu may
// change it again.
void frmCartBrowser::CartNameL_MouseDown(int i, Qt::MouseButton button) {
  SelectedIndex = i;
  HighlightSelectedCart();
  if (button == Qt::RightButton) {
    mnuDelete->setEnabled(plat::NumericValue(cellTag_[i]) > 0);
    ShowCartActionMenu();
  }
}

void frmCartBrowser::CartNameL_DblClick(int i) {
  SelectedIndex = i;
  HighlightSelectedCart();
  // The cart is chosen now; the window hides once the hand has stopped
  // clicking, so that the rest of a triple click lands here and not on the
  // window beneath.
  SetTag(std::to_string(SelectedCart()));
  pickHold_->start();
}

// Inside the editable range, Delete is turned on only when the audio file exists, and otherwise
// keeps the value set from the tag. Copy, Move and Play are updated only inside the range; outside
// it they keep their last state.
void frmCartBrowser::ShowCartActionMenu() {
  int32_t cart = SelectedCart();
  CartInfo info;
  ReadCartInfo(info, cart);
  MnuDetails->setText(QString::fromStdString(
      info.Length < 0 ? "No Audio in this cart" : "Length : " + FormatSeconds(info.PlayLength, 3)));
  if (InEditableRange(cart)) {
    mnuRename->setEnabled(true);
    mnuRecord->setEnabled(true);
    if (SafeFileLen(CartAudioFile(cart)) >= 0) mnuDelete->setEnabled(true);
    bool empty = info.Length == EmptyCart.Length;
    mnuCopy->setEnabled(!empty);
    mnuMove->setEnabled(!empty);
    mnuPlay->setEnabled(!empty);
    mnuImport->setEnabled(empty);
  } else {
    mnuRecord->setEnabled(false);
    mnuRename->setEnabled(false);
    mnuDelete->setEnabled(false);
    mnuImport->setEnabled(false);
  }
  mnuCartActions->setDefaultAction(mnuSelect);
  mnuCartActions->popup(QCursor::pos());
}

void frmCartBrowser::Toolbar1_ButtonClick(const std::string& key) {
  // Keys are upper-cased before matching, so "select" acts like "SELECT".
  std::string k = plat::UpperCase(key);
  if (k == "SELECT") ChooseCart();
  else if (k == "PLAY") mnuPlay_Click();
  else if (k == "JUMP") MnuJump_Click();
  else if (k == "FIND") FindCommand();
  else if (k == "MOVE") mnuMove_Click();
  else if (k == "COPY") mnuCopy_Click();
  else if (k == "EDIT") EditCommand();
  else if (k == "DELETE") mnuDelete_Click();
}

void frmCartBrowser::mnuSelect_Click() { ChooseCart(); }
// There are no cart players in this system: play does nothing.
void frmCartBrowser::mnuPlay_Click() {}

// Both bounds are inclusive.
bool frmCartBrowser::InEditableRange(int32_t cart) { return EditableFirstCart <= cart && cart <= EditableLastCart; }

void frmCartBrowser::mnuRecord_Click() {
  int32_t cart = SelectedCart();
  QPointer<frmCartBrowser> self(this);
  if (!InEditableRange(cart)) plat::MsgBox("You do not have permission to edit this cart", plat::vbInformation);
  else FeatureNotAvailable(cart);
  if (self && self->IsLoaded()) DrawScreen();
}

void frmCartBrowser::mnuTitleRecord_Click() {
  int32_t cart = SelectedCart();
  if (!InEditableRange(cart)) {
    plat::MsgBox("You do not have permission to edit this cart", plat::vbInformation);
    return;
  }
  QPointer<frmCartBrowser> self(this);
  std::string name;
  if (AskText("Please enter the name for this recording", "Enter Name for Cut", "", 60, name)) return;
  FeatureNotAvailable(cart);
  if (self && self->IsLoaded()) DrawScreen();
}

// The record is read before the file dialog so that a change made while the dialog was open can be
// caught.
void frmCartBrowser::mnuImport_Click() {
  int32_t cart = SelectedCart();
  QPointer<frmCartBrowser> self(this);
  CartInfo before;
  ReadCartInfo(before, cart);
  // "Wav Files" selected at first.
  std::string chosen = plat::Ui().ChooseOpenFile(
      "", std::string("All Files (*.*)|*.*|Wav Files") + "(*.WAV)|*.WAV|", "", 2);
  if (chosen.empty()) return;
  // When the record changed while the dialog was open, the import is dropped; this check applies
  // only to carts from kFirstCart to kLastCart.
  if (cart >= kFirstCart && cart <= kLastCart && !CartStillAsRead(cart, before)) return;
  std::string audio = CartAudioFile(cart);
  // The cart's own audio file: nothing to copy, and it must not be deleted.
  bool own = SameFile(chosen, audio);
  auto problem = [cart](int err) {
    plat::ShowNormalPointer();
    plat::MsgBox("There was a problem importing to Cart: " + std::to_string(cart) + "\nThe error was : " +
                     plat::ErrorDescription(err),
                 plat::vbInformation);
  };
  // A record that cannot be written gets no audio either.
  if (int32_t refused = CartRecordWriteRefused(cart)) {
    problem(refused);
    return;
  }
  plat::ShowHourglass();
  // Taken before the copy, so that a failed record write removes only audio this import brought
  // in.
  const bool hadAudio = SafeFileLen(audio) >= 0;
  if (!own) {
    int err = CopyOver(chosen, audio);
    if (err != 0) {
      problem(err);
      return;
    }
  }
  float len = GetMediaLength(audio);
  CartInfo rec = EmptyCart;
  rec.CuePoint1 = 0;
  rec.StartPoint = 0;
  // The whole file plays: cue 2, cue 3, length, end point and play length all take the media
  // length.
  rec.CuePoint2 = rec.CuePoint3 = rec.Length = rec.EndPoint = rec.PlayLength = len;
  SetCartDescription(GetFileTitle(chosen), rec);
  if (int32_t err = WriteCartInfo(rec, cart)) {
    // Audio the cart did not have goes again: no audio without its record.
    if (!own && !hadAudio) ::unlink(plat::ResolvePath(audio).c_str());
    problem(err);
    return;
  }
  if (self && self->IsLoaded()) DrawScreen();
  plat::ShowNormalPointer();
  // Importing the cart's own file offers no deletion.
  if (own) return;
  if (plat::MsgBox("Do you want to delete the original file?", plat::vbYesNo | plat::vbQuestion) == plat::vbYes)
    ::unlink(plat::ResolvePath(chosen).c_str());
}

void frmCartBrowser::mnuMove_Click() {
  int32_t cart = SelectedCart();
  QPointer<frmCartBrowser> self(this);
  std::string dest = ShowMoveCopyCart(cart, true);
  if (!self || !self->IsLoaded()) return;
  // The cart the browser was opened at follows the move; a move not made
  // leaves it alone.
  if (plat::NumericValue(Tag()) == cart && plat::NumericValue(dest) > 0) {
    SetTag(dest);
    GotoCart(static_cast<float>(plat::NumericValue(dest)));
    if (!self || !self->IsLoaded()) return;
  }
  DrawScreen();
}

// The page is redrawn after the move/copy window returns, as long as the browser is still loaded.
void frmCartBrowser::mnuCopy_Click() {
  QPointer<frmCartBrowser> self(this);
  ShowMoveCopyCart(SelectedCart(), false);
  if (self && self->IsLoaded()) DrawScreen();
}

void frmCartBrowser::mnuRename_Click() {
  int32_t cart = SelectedCart();
  CartInfo info;
  // A record that cannot be read cannot be renamed, so no box opens.
  if (ReadCartInfo(info, cart) != 0) return;
  QPointer<frmCartBrowser> self(this);
  std::string text;
  if (AskText("Please enter the new description for cart " + std::to_string(cart), "Rename Cart",
              TrimBlanks(GetCartDescription(info)), 60, text))
    return;
  // The box does not block the browser: the cart may have been moved,
  // deleted or changed while it was open.
  if (!CartStillAsRead(cart, info)) {
    if (self && self->IsLoaded()) DrawScreen();
    return;
  }
  if (info.Length == EmptyCart.Length) {
    info.Length = 0;
    info.PlayLength = 0;
  }
  SetCartDescription(text, info);
  int32_t err = WriteCartInfo(info, cart);
  if (err != 0)
    plat::MsgBox("There was a problem renaming the cart: " + plat::ErrorDescription(err), plat::vbExclamation);
  if (self && self->IsLoaded()) DrawScreen();
}

void frmCartBrowser::mnuDelete_Click() {
  int32_t cart = SelectedCart();
  CartInfo info;
  if (ReadCartInfo(info, cart) != 0) return;
  // There is nothing to delete when the cart has no audio file and an empty record.
  if (SafeFileLen(CartAudioFile(cart)) < 0 && info.Length == EmptyCart.Length) return;
  QPointer<frmCartBrowser> self(this);
  // No is the default answer, and the record is checked again once the box returns.
  if (plat::MsgBox("Are you sure you want to delete cart " + std::to_string(cart) + "?",
                   plat::vbYesNo | plat::vbQuestion | plat::vbDefaultButton2) != plat::vbYes)
    return;
  if (!CartStillAsRead(cart, info)) return;
  DeleteCart(cart, true, false);
  if (self && self->IsLoaded()) DrawScreen();
}

// Returns 0, with no search window shown, when `show` is false or the start lies past kLastCart.
int32_t frmCartBrowser::ShowFindCart(int32_t startCart, bool show) {
  if (startCart > kLastCart || !show) return 0;
  return FindCartFrom(startCart, this);
}

void frmCartBrowser::FindCommand() {
  QPointer<frmCartBrowser> self(this);
  // finding_ marks the search window as this browser's, so Form_Unload and CloseOwnWindows close
  // it. A result of 0 is ignored by GotoCart.
  finding_ = true;
  int32_t found = ShowFindCart(SelectedCart(), true);
  if (!self || !self->IsLoaded()) return;
  finding_ = false;
  GotoCart(static_cast<float>(found));
}

void frmCartBrowser::EditCommand() {
  int32_t cart = SelectedCart();
  QPointer<frmCartBrowser> self(this);
  EditCartAudio(cart);
  // Events waiting from the editor run before the browser takes the focus back.
  QCoreApplication::processEvents();
  if (!self || !self->IsLoaded()) return;
  activateWindow();
  setFocus();
  DrawScreen();
}

// One browser window is reused while it stays loaded; otherwise a new one is built and loaded.
frmCartBrowser* CartBrowserWindow() {
  if (!CartBrowserForm || !CartBrowserForm->IsLoaded()) {
    CartBrowserForm = new frmCartBrowser();
    CartBrowserForm->Load();
  }
  return CartBrowserForm;
}

std::string PickCart(const std::string& startTag) {
  frmCartBrowser* b = CartBrowserWindow();
  QPointer<frmCartBrowser> self(b);
  // Showing on its own: the same window is taken over, modal this time.
  if (b->Visible()) b->QWidget::hide();
  b->SetTag(startTag);
  // Clearing Activated makes this showing read the new tag as its starting cart.
  b->Activated = false;
  // The answer is the tag text at the moment this showing ends, "" when the
  // browser closed: a wait that outlives the showing (and a later pick made
  // in it) cannot change it. The windows the picker opened end with it, so
  // that none stays blocked behind the caller's modal dialog.
  std::string answer;
  bool ended = false;
  auto end = [&](bool closed) {
    if (ended) return;
    ended = true;
    answer = closed || !self || !self->IsLoaded() ? "" : self->Tag();
    if (self) self->CloseOwnWindows();
  };
  // The connections end with `guard` when this call returns, since the handlers capture locals by
  // reference.
  QObject guard;
  QObject::connect(b, &plat::Form::Hidden, &guard, [&] { end(false); });
  QObject::connect(b, &plat::Form::Unloaded, &guard, [&] { end(true); });
  QObject::connect(b, &QObject::destroyed, &guard, [&] { end(true); });
  b->ShowModal(nullptr);
  // A showing that ended with none of the three signals takes the tag as it stands now.
  if (!ended) answer = self && self->IsLoaded() ? self->Tag() : "";
  return answer;
}
