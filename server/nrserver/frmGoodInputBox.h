// The input box window: a prompt, one line of text and OK / Cancel. Modeless
// and on top of every window; GoodInputBox (modGoodInputBox.h) fills it and
// waits for the answer.
#pragma once
#include <QPointer>

#include <cstdint>
#include <string>

#include "forms.h"

class QLabel;
class QLineEdit;
class QPushButton;

class frmGoodInputBox : public plat::Form {
 public:
  frmGoodInputBox();

  QLabel* Label1 = nullptr;
  QLineEdit* Text1 = nullptr;
  QPushButton* Command2 = nullptr;  // OK
  QPushButton* Command1 = nullptr;  // Cancel
  QLabel* CancelL = nullptr;        // "1" cancelled, "0" confirmed
  QLabel* TLength = nullptr;        // the typing limit as text

  // Sets TLength; its change applies the limit to Text1.
  void SetTLength(const std::string& text);
  // The most characters the operator can type or paste into Text1; 0 = no
  // limit. Text placed from code is never cut.
  int32_t MaxLength() const;
  void SetMaxLength(int32_t n);

  // Each request takes the box over; a request whose number is no longer
  // the current one has lost the box.
  uint64_t BeginRequest() { return ++request_; }
  uint64_t CurrentRequest() const { return request_; }

 protected:
  void Form_Activate() override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void Command2_Click();
  void Command1_Click();

  int savedMousePointer_ = 0;
  static inline uint64_t request_ = 0;
};

// The box's one instance; nullptr while not loaded.
extern QPointer<frmGoodInputBox> GoodInputBoxForm;
// The box, loaded when it is not.
frmGoodInputBox* GoodInputBoxWindow();
