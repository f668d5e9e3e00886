// Busy panel control.
#include "kxStatus.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "ansi.h"
#include "forms.h"

namespace kxcontrols {

using namespace plat::ax;

// Passes show, hide and resize of the widget on to its control through SurfaceLink;
// control<kxStatus>() can be null, so each handler checks it first.
class StatusSurface : public QWidget, public SurfaceLink {
 public:
  StatusSurface(kxStatus* control, QWidget* parent) : QWidget(parent), SurfaceLink(control) {
    setObjectName("kxStatus");
  }

 protected:
  void showEvent(QShowEvent*) override {
    if (auto* c = control<kxStatus>()) c->Shown();
  }
  void hideEvent(QHideEvent*) override {
    if (auto* c = control<kxStatus>()) c->Hidden();
  }
  void resizeEvent(QResizeEvent*) override {
    if (auto* c = control<kxStatus>()) c->Resized(plat::GetScaleWidth(this), plat::GetScaleHeight(this));
  }
};

std::string kxStatus::Caption() const {
  // The title label exists only once the surface is made, so the first read builds it first;
  // const_cast lets the const getter do that.
  if (!lblTitle_) const_cast<kxStatus*>(this)->Surface(nullptr);
  return plat::GetText(lblTitle_);
}

void kxStatus::SetCaption(const std::string& caption) {
  if (!lblTitle_) Surface(nullptr);
  plat::SetText(lblTitle_, caption);
  // The notice is sent only after the label holds the new text, so a listener reading Caption sees
  // the new value.
  PropertyChanged("Caption");
}

// Example with w = 3000 and h = 1500 twips: bar at left 100, width 2800, height 500, top 1500 −
// 500 − 100 = 900; title at left 100, width 2800, top 50, height 900 − 100 = 800.
kxStatus::Layout kxStatus::LayOut(double w, double h) {
  // Below 200 × 300 twips the widths and heights would go negative.
  Layout l;
  l.bar.left = 100;
  l.bar.width = std::max(0.0, w - 200);
  l.bar.height = std::max(0.0, h / 3);
  l.bar.top = h - l.bar.height - 100;
  l.title.left = 100;
  l.title.width = std::max(0.0, w - 200);
  l.title.height = std::max(0.0, l.bar.top - 100);
  l.title.top = 50;
  return l;
}

void kxStatus::Resized(double w, double h) {
  // Kept in layout_ so that layout() reports the places used for the last size.
  layout_ = LayOut(w, h);
  auto place = [](QWidget* widget, const Box& b) {
    // Twips are rounded to whole pixels: at 15 twips per pixel, 100 twips gives lround(6.67) = 7.
    auto px = [](double twips) { return static_cast<int>(std::lround(twips / plat::kTwipsPerPixel)); };
    widget->setGeometry(px(b.left), px(b.top), px(b.width), px(b.height));
  };
  place(bar_, layout_.bar);
  place(lblTitle_, layout_.title);
}

void kxStatus::Shown() {
  // Each showing restarts the bar one step above its minimum before the timer runs again, so the
  // cycle does not resume where it was hidden.
  bar_->setValue(bar_->minimum() + 20);
  timer_->start();
}

// Stopping the timer keeps the bar still while the panel is not visible.
void kxStatus::Hidden() { timer_->stop(); }

void kxStatus::Tick() {
  int next = bar_->value() + 20;
  // With the creation range 0..100 the bar runs 20, 40, 60, 80, 100, then 120 exceeds the maximum
  // and it wraps to 0.
  if (next > bar_->maximum()) next = bar_->minimum();
  bar_->setValue(next);
}

HResult kxStatus::Invoke(DispId id, uint16_t kind, std::vector<Variant>& args, Variant* result) {
  // Caption is the only member; any other id gets DISP_E_MEMBERNOTFOUND, and Property picks get or
  // put from kind.
  if (id != DISPID_Caption) return DISP_E_MEMBERNOTFOUND;
  return Property<std::string>(
      kind, args, result, [&] { return Caption(); }, [&](const std::string& v) { SetCaption(v); });
}

std::optional<DispId> kxStatus::GetIdOfName(std::string_view name) {
  // The only name GetIdOfName can resolve; FindMember looks the given name up in this table.
  static const std::vector<std::pair<const char*, DispId>> members = {{"Caption", DISPID_Caption}};
  return FindMember(members, name);
}

// The label, bar and timer are Qt children of the surface, so they are deleted with it and the
// QPointer fields then read null.
QWidget* kxStatus::MakeSurface(QWidget* parent) {
  auto* surface = new StatusSurface(this, parent);
  lblTitle_ = new QLabel(surface);
  lblTitle_->setObjectName("lblTitle");
  plat::SetText(lblTitle_, "Title");
  bar_ = new QProgressBar(surface);
  bar_->setObjectName("ProgressBar");
  bar_->setTextVisible(false);
  timer_ = new QTimer(surface);
  timer_->setObjectName("Timer1");
  timer_->setInterval(100);
  // The surface is the connection's context, so ticks stop reaching this control once the surface
  // is destroyed.
  QObject::connect(timer_, &QTimer::timeout, surface, [this] { Tick(); });
  // Creation values of the bar.
  bar_->setMinimum(0);
  bar_->setMaximum(100);
  bar_->setValue(20);
  // Placing the children once here gives them a layout before any resize event arrives.
  Resized(plat::GetScaleWidth(surface), plat::GetScaleHeight(surface));
  return surface;
}

}  // namespace kxcontrols
