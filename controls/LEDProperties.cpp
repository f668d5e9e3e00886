/*
 * Property page that builds its widgets on first request: three check boxes and a line edit, where
 * any click or edit marks the page changed. Fill copies ShowBorder, ShowDecimal, ValueIsMask and
 * Value of the first selected control into them, on building and on each selection change.
 * ApplyChanges writes them back in that order and stops at the first failure.
 */
#include "LEDProperties.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "ansi.h"

namespace kxcontrols {

using namespace plat::ax;

// The QPointer is null once Qt has deleted the surface with its parent, and deleting null does
// nothing.
LEDProperties::~LEDProperties() { delete surface_.data(); }

QWidget* LEDProperties::Surface(QWidget* parent) {
  if (!surface_) {
    surface_ = new QWidget(parent);
    surface_->setObjectName("LEDProperties");
    auto* grid = new QGridLayout(surface_);
    auto check = [&](const char* name, int row) {
      auto* c = new QCheckBox(name, surface_);
      c->setObjectName(QString("chk") + name);
      grid->addWidget(c, row, 0, 1, 2);
      QObject::connect(c, &QCheckBox::clicked, surface_, [this] { SetChanged(true); });
      return c;
    };
    chkShowBorder_ = check("ShowBorder", 0);
    chkShowDecimal_ = check("ShowDecimal", 1);
    chkValueIsMask_ = check("ValueIsMask", 2);
    auto* label = new QLabel("Value:", surface_);
    label->setObjectName("lblValue");
    txtValue_ = new QLineEdit(surface_);
    txtValue_->setObjectName("txtValue");
    grid->addWidget(label, 3, 0);
    grid->addWidget(txtValue_, 3, 1);
    QObject::connect(txtValue_, &QLineEdit::textEdited, surface_, [this] { SetChanged(true); });
    Fill();
  } else if (parent && surface_->parentWidget() != parent) {
    surface_->setParent(parent);
  }
  return surface_;
}

void LEDProperties::SelectionChanged() { Fill(); }

void LEDProperties::Fill() {
  if (!surface_ || SelectedControls().empty()) return;
  IControl* c = SelectedControls()[0];
  auto tick = [&](QCheckBox* box, const char* name) {
    // Only bit 0 counts, so 1 and -1 both tick the box and 0 clears it.
    box->setChecked((GetProperty(c, name).ToLong() & 1) == 1);
  };
  tick(chkShowBorder_, "ShowBorder");
  tick(chkShowDecimal_, "ShowDecimal");
  tick(chkValueIsMask_, "ValueIsMask");
  txtValue_->setText(plat::FromAnsi(GetProperty(c, "Value").AsString()));
}

HResult LEDProperties::ApplyChanges() {
  if (SelectedControls().empty()) return S_OK;
  IControl* c = SelectedControls()[0];
  // Built on first use, so that a page applied unseen writes the control's
  // own values back.
  if (!surface_) Surface(nullptr);
  auto ticked = [](QCheckBox* box) { return box->checkState() == Qt::Checked; };
  if (HResult hr = SetProperty(c, "ShowBorder", Variant(ticked(chkShowBorder_))); Failed(hr)) return hr;
  if (HResult hr = SetProperty(c, "ShowDecimal", Variant(ticked(chkShowDecimal_))); Failed(hr)) return hr;
  if (HResult hr = SetProperty(c, "ValueIsMask", Variant(ticked(chkValueIsMask_))); Failed(hr)) return hr;
  // Value goes last, as text, so the control takes it in the mode just written.
  return SetProperty(c, "Value", Variant(plat::ToAnsi(txtValue_->text())));
}

}  // namespace kxcontrols
