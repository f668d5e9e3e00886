// The cart store folders dialog.
#include "frmCartLocations.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Airdeck_Audio_Routines.h"
#include "GeneralFunctions.h"
#include "errors.h"
#include "msgbox.h"
#include "paths.h"
#include "profile.h"

// The dialog's one instance. QPointer turns null once the object is destroyed, and
// CartLocationsWindow makes a new one when it is null or not loaded.
QPointer<frmCartLocations> CartLocationsForm;

namespace {

// Row r covers carts (r-1)*1000+1 to r*1000. Row 3, for example, reads "Carts 2001 to 3000:". Row
// 11 is the open-ended row from 10001.
std::string RowLabel(int row) {
  if (row == 11) return "Carts 10001 to...";
  return "Carts " + std::to_string((row - 1) * 1000 + 1) + " to " + std::to_string(row * 1000) + ":";
}

// Row 1 sits at 60 twips. Rows from 2 start at 780 and are 360 apart, which leaves 480 free for
// the checkbox between rows 1 and 2. Row 11 lands at 780+9*360 = 4020, above the OK button at
// 4440.
int RowTop(int row) { return row == 1 ? 60 : 780 + (row - 2) * 360; }

// These are the smallest label sizes in twips; a wider font only makes the labels larger.
constexpr int kLabelWidth = 1530;
constexpr int kLabelHeight = 255;

}  // namespace

frmCartLocations::frmCartLocations() : plat::Form("frmCartLocations") {
  SetCaption("Airdeck Cart Locations:");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  QWidget* c = Client();
  // The labels get the room their text needs in the font in use; what they
  // need beyond their usual width moves the rest of each row to the right.
  int labelWidth = kLabelWidth, labelHeight = kLabelHeight;
  // Every label is measured before any row is placed, because one shift taken from the widest
  // label moves all the rows.
  for (int i = 1; i <= 11; ++i) {
    Label2[i] = new QLabel(c);
    Label2[i]->setObjectName(QString::fromStdString(plat::ArrayName("Label2", i)));
    plat::SetText(Label2[i], RowLabel(i));
    const QSize need = Label2[i]->sizeHint();
    labelWidth = std::max(labelWidth, plat::PixelsToTwips(need.width()));
    labelHeight = std::max(labelHeight, plat::PixelsToTwips(need.height()));
  }
  // Example: if the widest label needs 1700 twips, shift is 170. Text boxes then start at 1790,
  // Browse buttons at 6830, and the dialog is 8645 twips wide.
  const int shift = labelWidth - kLabelWidth;
  for (int i = 1; i <= 11; ++i) {
    plat::MoveTw(Label2[i], 60, RowTop(i), labelWidth, labelHeight);

    txtCartLocations[i] = new QLineEdit(c);
    txtCartLocations[i]->setObjectName(QString::fromStdString(plat::ArrayName("txtCartLocations", i)));
    plat::MoveTw(txtCartLocations[i], 1620 + shift, RowTop(i), 4935, 315);
    // Every row reports its edits to the same handler, which acts only while the one-folder box is
    // ticked.
    connect(txtCartLocations[i], &QLineEdit::textChanged, this, [this] { txtCartLocations_Change(); });
    txtCartLocations[i]->installEventFilter(this);

    cmdChangeCartLocation[i] = new QPushButton(c);
    cmdChangeCartLocation[i]->setObjectName(
        QString::fromStdString(plat::ArrayName("cmdChangeCartLocation", i)));
    plat::SetText(cmdChangeCartLocation[i], "Browse");
    plat::MoveTw(cmdChangeCartLocation[i], 6660 + shift, RowTop(i), 1695, 315);
    // The row number is captured by value, so each Browse button fills its own row.
    connect(cmdChangeCartLocation[i], &QPushButton::clicked, this,
            [this, i] { cmdChangeCartLocation_Click(i); });
    cmdChangeCartLocation[i]->installEventFilter(this);
  }
  chkUseOneCartLocation = new QCheckBox(c);
  chkUseOneCartLocation->setObjectName("chkUseOneCartLocation");
  plat::SetText(chkUseOneCartLocation, "Use one directory for all the carts on the Cartboard");
  plat::MoveTw(chkUseOneCartLocation, 1620 + shift, 480,
               std::max(4935, plat::PixelsToTwips(chkUseOneCartLocation->sizeHint().width())), 255);
  connect(chkUseOneCartLocation, &QCheckBox::toggled, this, [this] { chkUseOneCartLocation_Click(); });
  chkUseOneCartLocation->installEventFilter(this);

  cmdDone = new QPushButton(c);
  cmdDone->setObjectName("cmdDone");
  plat::SetText(cmdDone, "OK");
  // Only half the shift is added, so the button stays centred as the dialog widens.
  plat::MoveTw(cmdDone, 3480 + shift / 2, 4440, 1455, 375);
  cmdDone->setDefault(true);
  connect(cmdDone, &QPushButton::clicked, this, [this] { cmdDone_Click(); });
  cmdDone->installEventFilter(this);
  installEventFilter(this);

  setFixedSize(plat::TwipsToPixels(8475 + shift), plat::TwipsToPixels(4935));
}

// Row i shows CartLocations[i-1]. When all eleven rows are equal, one-folder mode is switched on.
// If the box is already ticked, setChecked(true) would emit no toggled signal, so the handler is
// called directly to copy the text and disable the rows.
void frmCartLocations::Form_Load() {
  for (int i = 1; i <= 11; ++i)
    plat::SetText(txtCartLocations[i], plat::UpperCase(TrimBlanks(CartLocations[i - 1].Path)));
  bool allEqual = true;
  std::string first = plat::GetText(txtCartLocations[1]);
  for (int i = 2; i <= 11; ++i)
    if (plat::GetText(txtCartLocations[i]) != first) allEqual = false;
  if (allEqual) {
    if (chkUseOneCartLocation->isChecked())
      chkUseOneCartLocation_Click();
    else
      chkUseOneCartLocation->setChecked(true);
  }
  plat::SetScreenMousePointer(plat::vbDefault);
}

// Unticking re-enables rows 2 to 11 but leaves the text that was copied into them.
void frmCartLocations::chkUseOneCartLocation_Click() {
  bool one = chkUseOneCartLocation->isChecked();
  for (int i = 2; i <= 11; ++i) {
    if (one) plat::SetText(txtCartLocations[i], plat::GetText(txtCartLocations[1]));
    Label2[i]->setEnabled(!one);
    txtCartLocations[i]->setEnabled(!one);
    cmdChangeCartLocation[i]->setEnabled(!one);
  }
}

// SetText on rows 2 to 11 fires textChanged again. copying_ stops those nested calls from copying
// once more for each row.
void frmCartLocations::txtCartLocations_Change() {
  if (copying_ || !chkUseOneCartLocation->isChecked()) return;
  copying_ = true;
  std::string first = plat::GetText(txtCartLocations[1]);
  for (int i = 2; i <= 11; ++i) plat::SetText(txtCartLocations[i], first);
  copying_ = false;
}

// The folder browser waits for the operator, and the dialog may be closed meanwhile. self is
// checked before the text box is touched. An empty result leaves the row as it was.
void frmCartLocations::cmdChangeCartLocation_Click(int row) {
  QPointer<frmCartLocations> self(this);
  std::string chosen = BrowseForFolder(this, "Select the directory that the audio is stored in",
                                       plat::GetText(txtCartLocations[row]));
  if (!plat::IsLoaded(self)) return;
  if (!chosen.empty()) plat::SetText(txtCartLocations[row], plat::UpperCase(TrimBlanks(chosen)));
}

void frmCartLocations::cmdDone_Click() {
  std::string folders[12];
  for (int i = 1; i <= 11; ++i) {
    std::string text = plat::UpperCase(TrimBlanks(plat::GetText(txtCartLocations[i])));
    // One trailing separator goes; "/" alone, the root, stays a folder.
    if (!text.empty() && (text.back() == '\\' || (text.back() == '/' && text.size() > 1))) text.pop_back();
    plat::SetText(txtCartLocations[i], text);
    folders[i] = TrimBlanks(text);
  }
  std::vector<plat::ProfileWrite> keys;
  for (int i = 1; i <= 11; ++i) keys.push_back({"FileLocations", "Carts" + std::to_string(i), folders[i]});
  QPointer<frmCartLocations> self(this);
  // All eleven keys go into the FileLocations section in one write. errno is read at once, before
  // any other call can change it.
  if (!plat::WritePrivateProfileStrings(keys, IniFile)) {
    // Folders that were not stored are not used either: the store stays
    // connected as it was and the dialog stays up.
    const int err = errno;
    const std::string path = plat::ProfileFilePath(IniFile);
    plat::MsgBox(plat::NotWrittenText("The cart locations", path, err), plat::vbExclamation);
    return;
  }
  // Only after a successful write do the new folders reach CartLocations. The dialog is hidden
  // only if it still exists after ConnectCartboardParts returns.
  for (int i = 1; i <= 11; ++i) CartLocations[i - 1].Path = folders[i];
  ConnectCartboardParts();
  if (plat::IsLoaded(self)) Hide();
}

bool frmCartLocations::eventFilter(QObject* o, QEvent* e) {
  // Enter presses OK. Esc hides the dialog without writing anything.
  if (plat::DialogKey(o, e, cmdDone, [this] { Hide(); })) return true;
  if (e->type() == QEvent::FocusIn) {
    if (auto* t = qobject_cast<QLineEdit*>(o))
      QTimer::singleShot(0, t, [t] { t->selectAll(); });
  }
  return plat::Form::eventFilter(o, e);
}

frmCartLocations* CartLocationsWindow() {
  if (!CartLocationsForm || !CartLocationsForm->IsLoaded()) {
    CartLocationsForm = new frmCartLocations();
    CartLocationsForm->Load();
  }
  return CartLocationsForm;
}

void ShowCartLocations(const std::string& iniFile, QWidget* owner) {
  frmCartLocations* f = CartLocationsWindow();
  // IniFile is set before showing because OK writes the folders into that file.
  f->IniFile = iniFile;
  f->ShowModal(owner);
}
