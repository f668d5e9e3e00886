// Window grabber control.
#include "HWndGrab.h"

#include <QLabel>

#include <cmath>
#include <cstring>

#include "forms.h"

namespace kxcontrols {

using namespace plat;
using namespace plat::ax;

LRESULT HwndGrabWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);  // HwndGrab_FN
WNDPROC HwndGrabInstall(HWND hwnd, HWndGrab* grabber);
void HwndGrabRemove(HWND hwnd, HWndGrab* grabber);

namespace {

// Default sizes in twips; Save writes only values that differ from these.
constexpr int32_t kDefMin = 1000, kDefMax = 6000;

// The screen's twips per pixel, horizontal and vertical.
double TwipsPerPixelX() { return kTwipsPerPixel; }
double TwipsPerPixelY() { return kTwipsPerPixel; }

int32_t ToPixels(int32_t twips, double twipsPerPixel) {
  // If there were 2 twips per pixel, 1001 twips would give 500.5 and become 500, not 501.
  return static_cast<int32_t>(std::nearbyint(twips / twipsPerPixel));  // half to even
}

}  // namespace

HWndGrab::~HWndGrab() { Unsubclass(); }

void HWndGrab::Subclass(HWND hwnd) {
  // Only one window is subclassed at a time: a second call while subclassed, or a call with an
  // invalid handle, does nothing.
  if (subclassedHwnd_ || !IsWindow(hwnd)) return;
  oldProc_ = HwndGrabInstall(hwnd, this);
  subclassedHwnd_ = hwnd;
}

void HWndGrab::Unsubclass() {
  if (!subclassedHwnd_) return;
  HwndGrabRemove(subclassedHwnd_, this);
  // Clearing both lets Subclass run again and makes the destructor's Unsubclass a no-op.
  oldProc_ = nullptr;
  subclassedHwnd_ = 0;
}

void HWndGrab::SubclassParent() {
  // Only at run time and with a container; in design mode the container window is left alone.
  if (!UserMode() || !site_) return;
  Subclass(site_->ContainerHwnd());
}

void HWndGrab::ParentWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                const std::function<LRESULT()>& passOn) {
  switch (uMsg) {
    case WM_GETMINMAXINFO: {
      // With the limit off, the message goes unchanged to the previous handler.
      if (!limitWindowSize_) {
        result = passOn();
        return;
      }
      MINMAXINFO mmi;
      // lParam points at the system's MINMAXINFO; it is copied out, given the track sizes
      // converted from the twips properties, and copied back.
      std::memcpy(&mmi, reinterpret_cast<const void*>(lParam), sizeof mmi);
      mmi.ptMinTrackSize.x = ToPixels(minWidth_, TwipsPerPixelX());
      mmi.ptMinTrackSize.y = ToPixels(minHeight_, TwipsPerPixelY());
      mmi.ptMaxTrackSize.x = ToPixels(maxWidth_, TwipsPerPixelX());
      mmi.ptMaxTrackSize.y = ToPixels(maxHeight_, TwipsPerPixelY());
      std::memcpy(reinterpret_cast<void*>(lParam), &mmi, sizeof mmi);
      // DefWindowProc, not passOn: the previous handler never sees this message while the limit is
      // on.
      result = DefWindowProc(hwnd, uMsg, wParam, lParam);
      return;
    }
    case WM_COPYDATA: {
      // The host may destroy this control in its handler: nothing of it is
      // touched afterwards.
      std::vector<Variant> args{Variant(static_cast<intptr_t>(lParam)), Variant(int32_t{0})};
      Fire(DISPID_CopyDataReceived, args);
      result = args[1].ToLong();
      return;
    }
    default: result = passOn();
  }
}

void HWndGrab::SetLimitWindowSize(bool v) {
  limitWindowSize_ = v;
  // The persisted name is "LimitSize", which differs from the dispatch name LimitWindowSize.
  PropertyChanged("LimitSize");
}
void HWndGrab::SetMinWidth(int32_t v) {
  minWidth_ = v;
  PropertyChanged("MinWidth");
}
void HWndGrab::SetMaxWidth(int32_t v) {
  maxWidth_ = v;
  PropertyChanged("MaxWidth");
}
void HWndGrab::SetMinHeight(int32_t v) {
  minHeight_ = v;
  PropertyChanged("MinHeight");
}
void HWndGrab::SetMaxHeight(int32_t v) {
  maxHeight_ = v;
  PropertyChanged("MaxHeight");
}

// ---- persistence ----

void HWndGrab::InitNew() {
  // Defaults go through the setters, so each one reports PropertyChanged.
  SubclassParent();
  SetMinHeight(kDefMin);
  SetMinWidth(kDefMin);
  SetMaxHeight(kDefMax);
  SetMaxWidth(kDefMax);
  SetLimitWindowSize(false);
}

void HWndGrab::Load(PropertyBag& bag) {
  SubclassParent();
  // A missing key gives the default and true; a value that is not a Long leaves the field
  // unchanged and gives false.
  auto readLong = [&](const char* key, int32_t def, int32_t& out) {
    auto v = bag.Read(key);
    if (!v) {
      out = def;
      return true;
    }
    auto n = v->AsLong();
    if (n) out = *n;
    return n.has_value();
  };
  // No error trap: a value that cannot be read ends the loading.
  if (!readLong("MinHeight", kDefMin, minHeight_) || !readLong("MinWidth", kDefMin, minWidth_) ||
      !readLong("MaxHeight", kDefMax, maxHeight_) || !readLong("MaxWidth", kDefMax, maxWidth_))
    return;
  // Reached only when all four sizes were read; a LimitSize that is not a Bool keeps the current
  // value.
  auto v = bag.Read("LimitSize");
  if (!v) {
    limitWindowSize_ = false;
  } else if (auto b = v->AsBool()) {
    limitWindowSize_ = *b;
  }
}

void HWndGrab::Save(PropertyBag& bag) {
  // Keys are skipped for default values; Load restores defaults for missing keys, so a save and
  // load round trip keeps every value.
  if (minHeight_ != kDefMin) bag.Write("MinHeight", Variant(minHeight_));
  if (minWidth_ != kDefMin) bag.Write("MinWidth", Variant(minWidth_));
  if (maxHeight_ != kDefMax) bag.Write("MaxHeight", Variant(maxHeight_));
  if (maxWidth_ != kDefMax) bag.Write("MaxWidth", Variant(maxWidth_));
  if (limitWindowSize_) bag.Write("LimitSize", Variant(true));
}

// ---- dispatch ----

HResult HWndGrab::Invoke(DispId id, uint16_t kind, std::vector<Variant>& args, Variant* result) {
  // The getter returns the field's value as it was when `number` was called.
  auto number = [&](int32_t value, void (HWndGrab::*set)(int32_t)) {
    return Property<int32_t>(kind, args, result, [&] { return value; }, [&](int32_t v) { (this->*set)(v); });
  };
  switch (id) {
    case DISPID_LimitWindowSize:
      return Property<bool>(
          kind, args, result, [&] { return limitWindowSize_; }, [&](bool v) { SetLimitWindowSize(v); });
    case DISPID_MinWidth: return number(minWidth_, &HWndGrab::SetMinWidth);
    case DISPID_MaxWidth: return number(maxWidth_, &HWndGrab::SetMaxWidth);
    case DISPID_MinHeight: return number(minHeight_, &HWndGrab::SetMinHeight);
    case DISPID_MaxHeight: return number(maxHeight_, &HWndGrab::SetMaxHeight);
    // CopyDataReceived has a dispatch id but is only fired from ParentWindowProc, so invoking it
    // ends here.
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

std::optional<DispId> HWndGrab::GetIdOfName(std::string_view name) {
  static const std::vector<std::pair<const char*, DispId>> members = {
      {"LimitWindowSize", DISPID_LimitWindowSize}, {"MinWidth", DISPID_MinWidth},
      {"MaxWidth", DISPID_MaxWidth},               {"MinHeight", DISPID_MinHeight},
      {"MaxHeight", DISPID_MaxHeight},             {"CopyDataReceived", DISPID_CopyDataReceived},
  };
  return FindMember(members, name);
}

QWidget* HWndGrab::MakeSurface(QWidget* parent) {
  auto* label = new QLabel("HWndGrab", parent);
  label->setObjectName("HWndGrab");
  return label;
}

}  // namespace kxcontrols
