// Property page of the LED: ShowBorder, ShowDecimal, ValueIsMask and Value
// of the first selected control, by property name.
#pragma once
#include <QPointer>

#include "axhost.h"

class QCheckBox;
class QLineEdit;
class QWidget;

namespace kxcontrols {

class LEDProperties : public plat::ax::PropertyPage {
 public:
  ~LEDProperties() override;
  std::string Caption() const override { return "LEDProperties"; }
  QWidget* Surface(QWidget* parent) override;

 protected:
  void SelectionChanged() override;
  plat::ax::HResult ApplyChanges() override;

 private:
  void Fill();

  QPointer<QWidget> surface_;
  QCheckBox* chkShowBorder_ = nullptr;
  QCheckBox* chkShowDecimal_ = nullptr;
  QCheckBox* chkValueIsMask_ = nullptr;
  QLineEdit* txtValue_ = nullptr;
};

}  // namespace kxcontrols
