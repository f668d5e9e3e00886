// The server settings dialog: per feed the news folder, the feed INI's name,
// the sound card, the capture and bounce ports and the daily index switch,
// written to the feed sections of the server INI (they take effect at the
// next start). Details opens the feed set-up dialog for a feed.
#pragma once
#include <QPointer>

#include <string>

#include "forms.h"
#include "profile.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

class frmSettings : public plat::Form {
 public:
  frmSettings();

  QTabWidget* TabStrip = nullptr;
  // Index i belongs to feed i + 1.
  QGroupBox* frmWireFeedEnabled[4] = {};
  QLineEdit* txtNewsFeedPath[4] = {};
  QPushButton* cmdBrowseFeedDirectory[4] = {};
  QLineEdit* txtNewsConfigFile[4] = {};
  QLabel* lblNewsrigName[4] = {};
  QPushButton* cmdDetails[4] = {};
  QComboBox* comboSoundCards[4] = {};
  QComboBox* comboComPort[4] = {};
  QComboBox* comboBouncePort[4] = {};
  QCheckBox* chkNoIndexProcessing[4] = {};
  QPushButton* cmdOK = nullptr;
  QPushButton* cmdCancel = nullptr;
  QPushButton* cmdApply = nullptr;

  void cmdApply_Click();
  void cmdOK_Click();
  void cmdCancel_Click();
  void cmdBrowseFeedDirectory_Click(int index);
  void cmdDetails_Click(int index);

 protected:
  void Form_Load() override;
  // Esc that no control took cancels, as in every dialog.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void RefreshName(int index);
  // False (after a message naming the file) when the server INI could not
  // be written, or was not read whole when the dialog loaded.
  bool WriteServerIni();

  // The server INI as read at load.
  plat::FileAtOpening serverIni_;
};

// Shows the dialog modally (a new instance each time).
void ShowSettings(QWidget* owner);
extern QPointer<frmSettings> SettingsForm;
