// The cart store folders dialog: one folder per part of the cart store.
#pragma once
#include <QPointer>

#include <string>

#include "forms.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class frmCartLocations : public plat::Form {
 public:
  frmCartLocations();

  // The INI file OK writes the folders into; set before every showing.
  std::string IniFile;

  // Rows 1 to 11 (index 0 unused).
  QLabel* Label2[12] = {};
  QLineEdit* txtCartLocations[12] = {};
  QPushButton* cmdChangeCartLocation[12] = {};
  QCheckBox* chkUseOneCartLocation = nullptr;
  QPushButton* cmdDone = nullptr;

 protected:
  void Form_Load() override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void chkUseOneCartLocation_Click();
  void txtCartLocations_Change();
  void cmdChangeCartLocation_Click(int row);
  void cmdDone_Click();

  bool copying_ = false;
};

// The dialog's one instance; nullptr while not loaded.
extern QPointer<frmCartLocations> CartLocationsForm;
// The dialog, made when it is not loaded (filled from CartLocations when it
// loads).
frmCartLocations* CartLocationsWindow();
// Hands the dialog the INI file and shows it modally.
void ShowCartLocations(const std::string& iniFile, QWidget* owner);
