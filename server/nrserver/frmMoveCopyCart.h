// The move or copy cart dialog: the destination number, the next empty
// cart, confirmation, then the move or copy; the destination is handed back
// in the tag text ("" when nothing was done). Every showing starts with the
// opening checks, however the one before ended.
#pragma once
#include <QPointer>

#include <string>

#include "Airdeck_Audio_Routines.h"
#include "forms.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class frmMoveCopyCart : public plat::Form {
 public:
  frmMoveCopyCart();

  QLabel* Label4 = nullptr;
  QLineEdit* txtDestCart = nullptr;
  QPushButton* cmdNextCart = nullptr;
  QRadioButton* optMove = nullptr;
  QRadioButton* optCopy = nullptr;
  QPushButton* PerformActionB = nullptr;
  QPushButton* CancelB = nullptr;
  QLabel* lblSourceCart = nullptr;
  QCheckBox* chkMove = nullptr;  // hidden: set by the caller

 protected:
  // A showing begins only once the opening checks pass.
  void setVisible(bool visible) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void cmdNextCart_Click();
  void PerformActionB_Click();
  void CancelB_Click();

  // The opening checks and settings of a showing; false when the source
  // is no cart or an empty one.
  bool Opening();
  // The source names a cart of the store that is not empty, as its record
  // (read into `info`) stands now.
  bool SourceIsCart(CartInfo& info) const;
  double SourceNumber() const;
  double DestinationNumber() const;

  CartInfo openedFor_;  // the source's record when the showing began
};

// The dialog's one instance; nullptr while not loaded.
extern QPointer<frmMoveCopyCart> MoveCopyCartForm;
// The dialog, loaded when it is not.
frmMoveCopyCart* MoveCopyCartWindow();
// Shows the dialog modally for `source` (move when `move`); its tag text
// afterwards: the destination, or "" when nothing was done.
std::string ShowMoveCopyCart(int32_t source, bool move);
