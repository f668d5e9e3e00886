// The splash window shown while the server starts.
#pragma once
#include "forms.h"

class QLabel;
class QPushButton;

// Splash form: the constructor creates every control, Form_Load fills in their texts and logo, and
// the OK button unloads it.
class frmSplash : public plat::Form {
 public:
  frmSplash();

  QLabel* picLogo;
  QLabel* lblProductName;
  QLabel* lblCompanyProduct;
  QLabel* lblCopyright;
  QLabel* lblVersion;
  QLabel* lblPlatform;
  QLabel* lblWarning;
  QPushButton* cmdOK;

 protected:
  void Form_Load() override;
  void Form_Activate() override;

 private:
  void cmdOK_Click();
};
