/*
 * Runs the dialog that moves or copies one cart to another cart number. ShowMoveCopyCart puts the
 * source number in the label and the caller's move choice in the hidden check box, then shows the
 * dialog modally. Each time the dialog goes from hidden to shown, setVisible runs Opening, which
 * keeps the dialog hidden with an empty tag when the source is not a non-empty cart. OK checks the
 * destination, asks for confirmation, reads the source again, and then calls MoveCart or CopyCart.
 * When the call returns 0, the destination goes into the tag and the dialog hides, and the caller
 * reads that tag once ShowModal returns.
 */
#include "frmMoveCopyCart.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QValidator>

#include <cmath>

#include "Airdeck_Audio_Routines.h"
#include "GeneralFunctions.h"
#include "msgbox.h"
#include "numtext.h"

// The QPointer becomes null when the dialog is destroyed, and MoveCopyCartWindow then makes a new
// one.
QPointer<frmMoveCopyCart> MoveCopyCartForm;

namespace {

// %.15g prints whole values with no decimal point, so a destination of 57 reads "57" in the
// confirmation text, not "57.000000".
std::string Decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// Keeps only the digits of whatever reaches the box (a paste, a drop), as
// typing would.
class DigitsOnly : public QValidator {
 public:
  using QValidator::QValidator;
  // Always Acceptable, so an empty box is allowed. The cursor moves to the count of digits kept
  // before it: "a1b2" with pos 4 becomes "12" with pos 2.
  State validate(QString& input, int& pos) const override {
    QString digits;
    int at = 0;
    for (int i = 0; i < input.size(); ++i) {
      const QChar ch = input[i];
      if (ch >= '0' && ch <= '9') digits += ch;
      if (i < pos) at = static_cast<int>(digits.size());
    }
    input = digits;
    pos = at;
    return Acceptable;
  }
};

}  // namespace

frmMoveCopyCart::frmMoveCopyCart() : plat::Form("frmMoveCopyCart") {
  SetCaption("Move/Copy Cart");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  QWidget* c = Client();
  lblSourceCart = plat::MakeControl<QLabel>(c, "lblSourceCart", "", 120, 120, 3855, 255);
  QFont bold = lblSourceCart->font();
  bold.setBold(true);
  lblSourceCart->setFont(bold);

  Label4 = plat::MakeControl<QLabel>(c, "Label4", "Destination Cart Number :", 120, 495, 2415, 255);
  txtDestCart = plat::MakeControl<QLineEdit>(c, "txtDestCart", "", 2580, 465, 975, 315);
  // The validator is parented to the box, which owns and deletes it.
  txtDestCart->setValidator(new DigitsOnly(txtDestCart));
  cmdNextCart = plat::MakeControl<QPushButton>(c, "cmdNextCart", "&Next Empty Cart", 2220, 855, 1755, 345);

  optMove = plat::MakeControl<QRadioButton>(c, "optMove", "&Move", 120, 855, 1335, 255);
  optCopy = plat::MakeControl<QRadioButton>(c, "optCopy", "&Copy", 120, 1155, 1335, 255);

  PerformActionB = plat::MakeControl<QPushButton>(c, "PerformActionB", "OK", 840, 1560, 1215, 375);
  CancelB = plat::MakeControl<QPushButton>(c, "CancelB", "Cancel", 2220, 1560, 1215, 375);

  // Never shown; it carries the caller's move flag from ShowMoveCopyCart to Opening.
  chkMove = new QCheckBox(c);
  chkMove->setObjectName("chkMove");
  chkMove->hide();

  connect(cmdNextCart, &QPushButton::clicked, this, [this] { cmdNextCart_Click(); });
  connect(PerformActionB, &QPushButton::clicked, this, [this] { PerformActionB_Click(); });
  connect(CancelB, &QPushButton::clicked, this, [this] { CancelB_Click(); });

  // Keys reach the filter from the dialog and from every control made above.
  installEventFilter(this);
  for (QWidget* w : c->findChildren<QWidget*>()) w->installEventFilter(this);
  setFixedSize(plat::TwipsToPixels(4215), plat::TwipsToPixels(2115));
}

double frmMoveCopyCart::SourceNumber() const { return plat::NumericValue(plat::GetText(lblSourceCart)); }
double frmMoveCopyCart::DestinationNumber() const { return plat::NumericValue(plat::GetText(txtDestCart)); }

// Numbers outside kFirstCart..kLastCart are refused without reading. A record whose Length is -1
// counts as no cart.
bool frmMoveCopyCart::SourceIsCart() const {
  double source = SourceNumber();
  if (source < kFirstCart || source > kLastCart) return false;
  CartInfo info;
  ReadCartInfo(info, static_cast<int32_t>(source));
  return info.Length != -1;
}

// Setting the focus on the destination box also selects its text, through the FocusIn handling in
// eventFilter.
bool frmMoveCopyCart::Opening() {
  if (!SourceIsCart()) return false;
  SetCaption("Move/Copy Cart " + TrimBlanks(plat::GetText(lblSourceCart)));
  if (chkMove->isChecked()) optMove->setChecked(true);
  else optCopy->setChecked(true);
  txtDestCart->setFocus();
  plat::ShowNormalPointer();
  return true;
}

void frmMoveCopyCart::setVisible(bool visible) {
  // Checked here, not at activation: a message box closing over the dialog
  // is no new showing, and an activation may come late or not at all.
  if (visible && isHidden() && IsLoaded() && !Opening()) {
    // The base setVisible is never called here, so the window stays hidden and the caller reads an
    // empty tag.
    SetTag("");
    return;
  }
  plat::Form::setVisible(visible);
}

void frmMoveCopyCart::cmdNextCart_Click() {
  double dest = DestinationNumber();
  // Past the last cart there is nothing to find, however long the number.
  if (dest >= kLastCart) return;
  // The search starts one past the whole part of the current destination: 57 searches from 58, and
  // an empty box whose value is 0 searches from 1. The box is left unchanged when the result is
  // not positive.
  int32_t n = NextEmptyCart(static_cast<int32_t>(std::floor(dest)) + 1);
  if (n > 0) plat::SetText(txtDestCart, std::to_string(n));
}

// The checks run in this order: above kLastCart, equal to the source, then zero. Each one shows
// its message and leaves the dialog open.
void frmMoveCopyCart::PerformActionB_Click() {
  double source = SourceNumber();
  double dest = DestinationNumber();
  if (dest > kLastCart) {
    plat::MsgBox("You must specify a cart from 1 to " + std::to_string(kLastCart), plat::vbInformation);
    return;
  }
  if (dest == source) {
    plat::MsgBox("You cannot copy a cart onto itself", plat::vbInformation);
    return;
  }
  if (dest == 0) {
    plat::MsgBox("You must specify a destination cart no to copy a cart", plat::vbExclamation,
                 std::string("Copy Cart Error"));
    return;
  }
  std::string what = "Cart : " + TrimBlanks(plat::GetText(lblSourceCart)) + " to Cart : " + Decimal(dest);
  std::string ask = optCopy->isChecked() ? "Please confirm that you want to COPY \n" + what
                                         : "Please confirm that you want to MOVE \n" + what;
  // The message box runs its own event loop, so the dialog may be destroyed before it returns.
  QPointer<frmMoveCopyCart> self(this);
  if (plat::MsgBox(ask, plat::vbYesNo | plat::vbQuestion) != plat::vbYes) return;
  // Closed while the question waited: nothing is done.
  if (!plat::IsLoaded(self)) return;
  // The source as it is now: an empty cart is never copied or moved over
  // another.
  if (!SourceIsCart()) {
    SetTag("");
    Hide();
    return;
  }
  int32_t from = static_cast<int32_t>(source), to = static_cast<int32_t>(dest);
  // A move is chosen only when optMove is checked; otherwise the cart is copied.
  int32_t result = optMove->isChecked() ? MoveCart(from, to) : CopyCart(from, to, false);
  plat::ShowNormalPointer();
  if (!plat::IsLoaded(self)) return;
  // A non-zero result leaves the dialog open and the tag unchanged.
  if (result == 0) {
    SetTag(std::to_string(to));
    Hide();
  }
}

void frmMoveCopyCart::CancelB_Click() {
  SetTag("");
  Hide();
}

bool frmMoveCopyCart::eventFilter(QObject* o, QEvent* e) {
  // plat::DialogKey gets the first look, with PerformActionB and a callback that clicks Cancel.
  // When it takes the event, nothing below runs.
  if (plat::DialogKey(o, e, PerformActionB, [this] { CancelB->click(); })) return true;
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // The dialog sees each typed character first; it then goes on to the
    // control with the focus (and from there, not taken, to its parents,
    // where it is not seen again).
    QString t = k->text();
    QWidget* first = focusWidget() ? focusWidget() : this;
    // Only the first receiver acts on a key, so a hotkey never fires twice for one press.
    if (o != first) return plat::Form::eventFilter(o, e);
    // The hotkeys work even while the destination box has the focus. The letter itself is then
    // refused by the check below.
    if (t == "m" || t == "M") optMove->setChecked(true);
    else if (t == "c" || t == "C") optCopy->setChecked(true);
    else if (t == "n" || t == "N") cmdNextCart_Click();
    // The destination box takes digits, Backspace and Esc only; Tab moves
    // on to the next control as in every dialog.
    if (o == txtDestCart && t.size() == 1 && k->key() != Qt::Key_Tab && k->key() != Qt::Key_Backtab) {
      QChar ch = t[0];
      // Character 8 is Backspace and character 27 is Esc.
      bool passes = (ch >= '0' && ch <= '9') || ch == QChar(8) || ch == QChar(27);
      if (!passes) return true;
    }
  }
  if (o == txtDestCart && e->type() == QEvent::FocusIn)
    QTimer::singleShot(0, txtDestCart, [t = txtDestCart] { t->selectAll(); });
  return plat::Form::eventFilter(o, e);
}

frmMoveCopyCart* MoveCopyCartWindow() {
  if (!MoveCopyCartForm || !MoveCopyCartForm->IsLoaded()) {
    MoveCopyCartForm = new frmMoveCopyCart();
    MoveCopyCartForm->Load();
  }
  return MoveCopyCartForm;
}

std::string ShowMoveCopyCart(int32_t source, bool move) {
  frmMoveCopyCart* d = MoveCopyCartWindow();
  QPointer<frmMoveCopyCart> self(d);
  d->chkMove->setChecked(move);
  plat::SetText(d->lblSourceCart, std::to_string(source));
  d->ShowModal(nullptr);
  // Empty when the dialog was destroyed or unloaded during the modal showing.
  return self && self->IsLoaded() ? self->Tag() : "";
}
