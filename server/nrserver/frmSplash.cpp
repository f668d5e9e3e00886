/*
 * Builds a stay-on-top splash dialog from twip-placed labels and an OK button, then centres it on
 * the primary screen's free area. Form_Load fills the labels from compile-time macros and
 * PlatformText. It also shows LOGO.BMP from the program folder when that file exists and decodes.
 * Form_Activate runs pending events before returning, and OK unloads the window.
 */
#include "frmSplash.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "GeneralFunctions.h"
#include "ansi.h"
#include "paths.h"

// Two-level stringizing: the outer macro expands its argument before the inner one quotes it, so
// NEWSRIG_STR(NEWSRIG_VERSION_MAJOR) yields the macro's value as text, not the macro's name.
#define NEWSRIG_STR2(x) #x
#define NEWSRIG_STR(x) NEWSRIG_STR2(x)

frmSplash::frmSplash() : plat::Form("frmSplash") {
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
  QWidget* c = Client();
  // Each label is parented to the client area, named for lookup, and placed in twips.
  auto label = [c](const char* name, const char* text, int l, int t, int w, int h) {
    auto* x = new QLabel(text, c);
    x->setObjectName(name);
    plat::MoveTw(x, l, t, w, h);
    return x;
  };
  picLogo = label("picLogo", "", 240, 240, 2400, 2400);
  picLogo->setScaledContents(true);
  lblProductName = label("lblProductName", "Product", 2880, 240, 4560, 480);
  QFont big = lblProductName->font();
  big.setPointSize(big.pointSize() + 6);
  big.setBold(true);
  lblProductName->setFont(big);
  lblCompanyProduct = label("lblCompanyProduct", "CompanyProduct", 2880, 840, 4560, 300);
  lblVersion = label("lblVersion", "Version", 2880, 1200, 4560, 300);
  lblPlatform = label("lblPlatform", "Platform", 2880, 1560, 4560, 300);
  lblCopyright = label("lblCopyright", "Copyright", 2880, 1920, 4560, 300);
  lblWarning = label("lblWarning",
                     "Warning: this program is protected by copyright law. Copying or "
                     "passing on this program or any part of it without permission is "
                     "not allowed.",
                     240, 2880, 5400, 720);
  lblWarning->setWordWrap(true);
  cmdOK = new QPushButton("OK", c);
  cmdOK->setObjectName("cmdOK");
  plat::MoveTw(cmdOK, 6000, 3120, 1440, 420);
  QObject::connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
  // An empty caption leaves the title bar with no text.
  SetCaption("");
  resize(plat::TwipsToPixels(7800), plat::TwipsToPixels(3840));
  // With no primary screen the window stays where it was created. Otherwise its top-left becomes
  // the free area's centre minus its own half size: for 1920x1040 and 520x256, (959,519) minus
  // (259,127) gives (700,392).
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect r = s->availableGeometry();
    move(r.center() - rect().center());
  }
}

void frmSplash::Form_Load() {
  ReadWindowsVersion();
  // Adjacent literals join at compile time, so the label reads "Version " followed by major, minor
  // and patch separated by dots.
  plat::SetText(lblVersion, "Version " NEWSRIG_STR(NEWSRIG_VERSION_MAJOR) "." NEWSRIG_STR(
                                NEWSRIG_VERSION_MINOR) "." NEWSRIG_STR(NEWSRIG_VERSION_PATCH));
  plat::SetText(lblProductName, NEWSRIG_PRODUCT);
  plat::SetText(lblCompanyProduct, NEWSRIG_COMPANY);
  plat::SetText(lblCopyright, NEWSRIG_COPYRIGHT);
  plat::SetText(lblPlatform, PlatformText());
  std::string logo = plat::ProgramDir() + "/LOGO.BMP";
  // A missing or empty logo file leaves the picture blank, and so does a file Qt cannot decode.
  if (SafeFileLen(logo) > 0) {
    QPixmap picture(QFile::decodeName(plat::ResolvePath(logo).c_str()));
    if (!picture.isNull()) picLogo->setPixmap(picture);
  }
}

// Pending events are processed here, each time the window becomes active.
void frmSplash::Form_Activate() { plat::DoEvents(); }

void frmSplash::cmdOK_Click() { Unload(); }
