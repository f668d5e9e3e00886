/*
 * Builds the input box window: a wrapping prompt label, a one-line field, OK and Cancel buttons,
 * and two hidden labels that hold its state. OK puts the field's text in the form's tag and sets
 * CancelL to "0". Cancel empties the tag and sets "1". Both only hide the window, so the caller
 * can still read the result. Each activation reapplies the typing limit from TLength and saves the
 * screen mouse pointer, which is put back when the window deactivates.
 */
#include "frmGoodInputBox.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "msgbox.h"
#include "numtext.h"

QPointer<frmGoodInputBox> GoodInputBoxForm;

frmGoodInputBox::frmGoodInputBox() : plat::Form("frmGoodInputBox") {
  // The stays-on-top hint keeps the box above every other window, and the size is fixed.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
  QWidget* c = Client();
  Label1 = new QLabel(c);
  Label1->setObjectName("Label1");
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  plat::MoveTw(Label1, 120, 120, 4335, 975);

  Command2 = new QPushButton(c);
  Command2->setObjectName("Command2");
  plat::SetText(Command2, "OK");
  plat::MoveTw(Command2, 4575, 120, 1095, 375);
  connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });

  Command1 = new QPushButton(c);
  Command1->setObjectName("Command1");
  plat::SetText(Command1, "Cancel");
  plat::MoveTw(Command1, 4575, 600, 1095, 375);
  connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });

  Text1 = new QLineEdit(c);
  Text1->setObjectName("Text1");
  plat::MoveTw(Text1, 120, 1200, 5550, 315);
  // Starts with 0, meaning no limit, until TLength or SetMaxLength sets one.
  plat::SetTypingLimit(Text1, 0);

  CancelL = new QLabel(c);
  CancelL->setObjectName("CancelL");
  // Starts at "1", so the box reads as cancelled until OK is pressed.
  plat::SetText(CancelL, "1");
  CancelL->hide();
  TLength = new QLabel(c);
  TLength->setObjectName("TLength");
  TLength->hide();

  // The filter goes on the field and both buttons so that DialogKey sees the keys pressed in any
  // of them.
  for (QWidget* w : {static_cast<QWidget*>(Text1), static_cast<QWidget*>(Command1),
                     static_cast<QWidget*>(Command2)})
    w->installEventFilter(this);
  installEventFilter(this);
  setFixedSize(plat::TwipsToPixels(5790), plat::TwipsToPixels(1635));
}

int32_t frmGoodInputBox::MaxLength() const { return plat::TypingLimit(Text1); }
void frmGoodInputBox::SetMaxLength(int32_t n) { plat::SetTypingLimit(Text1, n); }

void frmGoodInputBox::SetTLength(const std::string& text) {
  plat::SetText(TLength, text);
  // The text is read as a number, so "40" sets a limit of 40.
  SetMaxLength(static_cast<int32_t>(plat::NumericValue(text)));
}

void frmGoodInputBox::Command2_Click() {
  plat::SetText(CancelL, "0");
  SetTag(plat::GetText(Text1));
  Hide();
}

void frmGoodInputBox::Command1_Click() {
  plat::SetText(CancelL, "1");
  SetTag("");
  Hide();
}

void frmGoodInputBox::Form_Activate() {
  // The limit is read again from TLength on each activation, so a TLength changed with
  // plat::SetText alone still takes effect.
  SetMaxLength(static_cast<int32_t>(plat::NumericValue(plat::GetText(TLength))));
  savedMousePointer_ = plat::ScreenMousePointer();
  plat::SetScreenMousePointer(plat::vbDefault);
  // Taking the focus selects the whole text, also when the box kept it.
  Text1->setFocus();
  Text1->selectAll();
}

bool frmGoodInputBox::event(QEvent* e) {
  // Only while loaded, this puts back the pointer saved at activation.
  if (e->type() == QEvent::WindowDeactivate && IsLoaded()) plat::SetScreenMousePointer(savedMousePointer_);
  return plat::Form::event(e);
}

bool frmGoodInputBox::eventFilter(QObject* o, QEvent* e) {
  // An event that DialogKey handles, with Command2 and a callback that clicks Cancel, is consumed
  // here.
  if (plat::DialogKey(o, e, Command2, [this] { Command1->click(); })) return true;
  if (o == Text1 && e->type() == QEvent::FocusIn)
    QTimer::singleShot(0, Text1, [t = Text1] { t->selectAll(); });
  return plat::Form::eventFilter(o, e);
}

frmGoodInputBox* GoodInputBoxWindow() {
  // A new instance is made both when the pointer is null after deletion and when the form is no
  // longer loaded.
  if (!GoodInputBoxForm || !GoodInputBoxForm->IsLoaded()) {
    GoodInputBoxForm = new frmGoodInputBox();
    GoodInputBoxForm->Load();
  }
  return GoodInputBoxForm;
}
