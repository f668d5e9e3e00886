// LED digit control.
#include "LED.h"

#include <QFrame>
#include <QPainter>
#include <QPointer>

#include <cmath>

#include "forms.h"
#include "msgbox.h"

namespace kxcontrols {

using namespace plat::ax;

namespace {

// Segment masks for digits 0 to 9, indexed by the digit; DrawSegments gives bit i of a mask to
// segment i.
constexpr int32_t kMasks[10] = {125, 80, 55, 87, 90, 79, 111, 81, 127, 95};
// At run time an LED error is returned as this base plus its error code.
constexpr HResult kErrorBase = static_cast<HResult>(0x80040000u);

int16_t RoundInt(double v) { return static_cast<int16_t>(std::nearbyint(v)); }  // half to even

}  // namespace

// The digit's surface: the seven lines and the point, drawn in twips
// scaled to pixels, inside an optional single border.
class LedSurface : public QFrame, public SurfaceLink {
 public:
  LedSurface(LED* control, QWidget* parent) : QFrame(parent), SurfaceLink(control) {
    setObjectName("LED");
  }

 protected:
  // The frame is painted first, and every point is offset by contentsRect so the digit stays
  // inside the border; twips become pixels by dividing by kTwipsPerPixel.
  void paintEvent(QPaintEvent* e) override {
    QFrame::paintEvent(e);
    auto* led = control<LED>();
    if (!led) return;
    QPainter p(this);
    QPointF origin = contentsRect().topLeft();
    auto px = [&](double x, double y) {
      return origin + QPointF(x / plat::kTwipsPerPixel, y / plat::kTwipsPerPixel);
    };
    for (int i = 0; i < 7; ++i) {
      const auto& s = led->segment(i);
      p.setPen(QPen(DrawingColour(s.colour), s.width, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(px(s.x1, s.y1), px(s.x2, s.y2));
    }
    const auto& pt = led->point();
    QColor c = DrawingColour(pt.colour);
    p.setPen(c);
    p.setBrush(c);
    p.drawRect(QRectF(px(pt.left, pt.top), QSizeF(pt.width / plat::kTwipsPerPixel, pt.height / plat::kTwipsPerPixel)));
  }
  void resizeEvent(QResizeEvent* e) override {
    QFrame::resizeEvent(e);
    // Each size change lays the digit out again from the new scale size, which keeps the segments
    // in proportion.
    if (auto* c = control<LED>()) c->Layout(plat::GetScaleWidth(this), plat::GetScaleHeight(this));
  }
};

LED::LED() = default;

int32_t LED::DigitToSegmentMask(int32_t digit) { return digit >= 0 && digit <= 9 ? kMasks[digit] : 0; }

std::string LED::ErrorText(int32_t code) {
  switch (code) {
    case LEDOverFlow: return "Invalid Value:  Valid values are 0 to 9.";
    case LEDInvalidMask: return "Invalid Value (Mask):  Valid values are 0 to 127.";
    default: return "Unknown Error!";
  }
}

// At run time the text is set as error info and an error goes back to the caller; in a designer
// the text is shown in a message box and S_OK is returned, so SetValue goes on with 0.
HResult LED::RaiseLEDError(int32_t code) {
  std::string text = ErrorText(code);
  if (UserMode()) {
    SetErrorInfo(text);
    return kErrorBase + code;
  }
  plat::MsgBox(text, plat::vbExclamation, std::string("LED Error"));
  return S_OK;
}

void LED::Update() {
  if (auto* s = surface()) s->update();
}

void LED::DrawSegments() {
  // In mask mode value_ is the mask itself; otherwise the digit is looked up. Example: mask 5,
  // binary 101, lights segments 0 and 2 and leaves the other five off.
  int32_t mask = valueIsMask_ ? value_ : DigitToSegmentMask(value_);
  for (int i = 0; i < 7; ++i) segments_[i].colour = (mask >> i) & 1 ? colorOn_ : colorOff_;
  Update();
}

void LED::DrawDecimalPoint() {
  point_.colour = showDecimal_ ? colorOn_ : colorOff_;
  Update();
}

HResult LED::SetValue(int16_t v) {
  // The range follows the current mode: 0 to 9 for a digit, 0 to 127 for a seven-bit mask.
  // Example: 12 raises LEDOverFlow with ValueIsMask false and is taken with it true.
  if (!valueIsMask_ ? (v < 0 || v > 9) : (v < 0 || v > 127)) {
    if (HResult hr = RaiseLEDError(valueIsMask_ ? LEDInvalidMask : LEDOverFlow); hr != S_OK) return hr;
    v = 0;  // shown in a designer: the value becomes 0
  }
  value_ = v;
  PropertyChanged("Value");
  DrawSegments();
  return S_OK;
}

void LED::SetValueIsMask(bool v) {
  // value_ is not checked again against the new range, so a mask of 100 switched to digit mode
  // gives mask 0 and every segment off.
  if (v == valueIsMask_) return;
  valueIsMask_ = v;
  PropertyChanged("ValueIsMask");
  DrawSegments();
}

void LED::SetShowDecimal(bool v) {
  showDecimal_ = v;
  PropertyChanged("ShowDecimal");
  DrawDecimalPoint();
}

void LED::SetShowBorder(bool v) {
  showBorder_ = v;
  if (auto* s = surface<LedSurface>()) {
    s->setFrameStyle(v ? QFrame::Panel | QFrame::Plain : QFrame::NoFrame);
    Layout(plat::GetScaleWidth(s), plat::GetScaleHeight(s));  // the inner area changed
  }
  PropertyChanged("ShowBorder");
}

void LED::SetLEDColorOn(int32_t c) {
  colorOn_ = c;
  PropertyChanged("LEDColorOn");
  DrawSegments();
  DrawDecimalPoint();
}

void LED::SetLEDColorOff(int32_t c) {
  colorOff_ = c;
  PropertyChanged("LEDColorOff");
  DrawSegments();
  DrawDecimalPoint();
}

void LED::SetBackStyle(int32_t v) {
  backStyle_ = v;
  // Only TRANSPARENT leaves the background unfilled; any other style lets the surface fill it.
  if (auto* s = surface()) s->setAutoFillBackground(v != TRANSPARENT);
  Update();
  PropertyChanged("BackStyle");
}

void LED::Layout(int32_t w, int32_t h) {
  double W = w, H = h;
  // Every size is a fraction of the shorter side m. Example: 1200 × 2000 twips gives m 1200, e_
  // 90, g_ 120 and d_ 180.
  double m = W > H ? H : W;
  e_ = RoundInt(0.075 * m);
  g_ = RoundInt(0.1 * m);
  d_ = RoundInt(0.15 * m);
  // The point sits in the bottom right corner, e_ in from both edges: at 1200 × 2000 its box
  // starts at 930, 1730 and is 180 square, with segment width 9.
  point_.left = W - e_ - d_;
  point_.top = H - e_ - d_;
  point_.width = d_;
  point_.height = d_;
  int width = RoundInt(0.05 * d_);
  for (auto& s : segments_) s.width = width;
  // R is the right column, leaving room for the point: 1200 - 270 - 180 = 750. Horizontal segments
  // are shortened by g at each end and vertical ones stop g short of the middle, so segment 0 runs
  // from 210 to 630 at y 90 and no segments touch.
  double R = W - 3 * e_ - d_;
  double e = e_, g = g_, mid = H / 2;
  auto set = [&](int i, double x1, double y1, double x2, double y2) {
    segments_[i].x1 = x1;
    segments_[i].y1 = y1;
    segments_[i].x2 = x2;
    segments_[i].y2 = y2;
  };
  set(0, e + g, e, R - g, e);
  set(1, e + g, mid, R - g, mid);
  set(2, e + g, H - e, R - g, H - e);
  set(3, e, e + g, e, mid - g);
  set(4, R, e + g, R, mid - g);
  set(5, e, mid + g, e, H - e - g);
  set(6, R, mid + g, R, H - e - g);
  Update();
  plat::DoEvents();
}

// ---- persistence ----

void LED::InitNew() {
  value_ = 0;
  valueIsMask_ = showDecimal_ = showBorder_ = false;
  colorOn_ = 255;
  colorOff_ = 0;
  DrawSegments();
  DrawDecimalPoint();
}

void LED::Load(PropertyBag& bag) {
  // No error trap: the first value that fails ends the loading.
  auto read = [&](const char* key, Variant def) { return bag.Read(key).value_or(def); };
  // ValueIsMask is read first so that Value is checked against the range of the mode it was saved
  // in.
  auto b = read("ValueIsMask", Variant(false)).AsBool();
  if (!b) return;
  SetValueIsMask(*b);
  auto v = read("Value", Variant(int16_t{0})).AsInteger();
  // An out-of-range Value ends the loading at run time, where SetValue fails; in a designer it
  // becomes 0 and loading goes on.
  if (!v || Failed(SetValue(*v))) return;
  if (!(b = read("ShowDecimal", Variant(false)).AsBool())) return;
  SetShowDecimal(*b);
  auto on = AsColour(read("LEDColorOn", Variant(int32_t{255})));
  if (!on) return;
  SetLEDColorOn(*on);
  auto off = AsColour(read("LEDColorOff", Variant(int32_t{0})));
  if (!off) return;
  SetLEDColorOff(*off);
  if (!(b = read("ShowBorder", Variant(false)).AsBool())) return;
  SetShowBorder(*b);
  auto style = read("BackStyle", Variant(int32_t{0})).AsLong();
  if (!style) return;
  // BackStyle is applied directly rather than through SetBackStyle, so loading it raises no
  // PropertyChanged.
  backStyle_ = *style;
  if (auto* s = surface()) s->setAutoFillBackground(backStyle_ != TRANSPARENT);
}

void LED::Save(PropertyBag& bag) {
  // Only values that differ from Load's defaults are written, so a missing key reads back the same
  // value; the order does not matter since Load looks each key up by name.
  if (value_ != 0) bag.Write("Value", Variant(value_));
  if (showDecimal_) bag.Write("ShowDecimal", Variant(true));
  if (colorOn_ != 255) bag.Write("LEDColorOn", Variant(colorOn_));
  if (colorOff_ != 0) bag.Write("LEDColorOff", Variant(colorOff_));
  if (showBorder_) bag.Write("ShowBorder", Variant(true));
  if (backStyle_ != 0) bag.Write("BackStyle", Variant(backStyle_));
  if (valueIsMask_) bag.Write("ValueIsMask", Variant(true));
}

std::vector<std::string> LED::PropertyPages() { return {kClsidLEDProperties, kClsidStandardColorPage}; }

// ---- dispatch ----

HResult LED::Invoke(DispId id, uint16_t kind, std::vector<Variant>& args, Variant* result) {
  auto boolean = [&](bool value, void (LED::*set)(bool)) {
    return Property<bool>(kind, args, result, [&] { return value; }, [&](bool v) { (this->*set)(v); });
  };
  auto colour = [&](int32_t value, void (LED::*set)(int32_t)) {
    return Property<OleColour>(
        kind, args, result, [&] { return value; }, [&](OleColour v) { (this->*set)(v.value); });
  };
  switch (id) {
    case DISPID_Value: {
      // A Value put is handled here so that SetValue's range error reaches the caller. An argument
      // that converts to a double but not to an integer is an overflow; one that converts to
      // neither is a type mismatch.
      if (kind & DISPATCH_PROPERTYPUT) {
        if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
        auto v = args[0].AsInteger();
        if (!v) return args[0].AsDouble() ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
        return SetValue(*v);
      }
      return Property<int16_t>(kind, args, result, [&] { return value_; }, [](int16_t) {});
    }
    case DISPID_ValueIsMask: return boolean(valueIsMask_, &LED::SetValueIsMask);
    case DISPID_ShowDecimal: return boolean(showDecimal_, &LED::SetShowDecimal);
    case DISPID_ShowBorder: return boolean(showBorder_, &LED::SetShowBorder);
    case DISPID_LEDColorOn: return colour(colorOn_, &LED::SetLEDColorOn);
    case DISPID_LEDColorOff: return colour(colorOff_, &LED::SetLEDColorOff);
    case DISPID_BackStyle:
      return Property<int32_t>(kind, args, result, [&] { return backStyle_; }, [&](int32_t v) { SetBackStyle(v); });
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

std::optional<DispId> LED::GetIdOfName(std::string_view name) {
  static const std::vector<std::pair<const char*, DispId>> members = {
      {"Value", DISPID_Value},           {"ValueIsMask", DISPID_ValueIsMask}, {"ShowDecimal", DISPID_ShowDecimal},
      {"ShowBorder", DISPID_ShowBorder}, {"LEDColorOn", DISPID_LEDColorOn},   {"LEDColorOff", DISPID_LEDColorOff},
      {"BackStyle", DISPID_BackStyle},
  };
  return FindMember(members, name);
}

QWidget* LED::MakeSurface(QWidget* parent) {
  auto* surface = new LedSurface(this, parent);
  // Border and fill are set before Layout so the scale size it measures is the area inside the
  // border.
  surface->setFrameStyle(showBorder_ ? QFrame::Panel | QFrame::Plain : QFrame::NoFrame);
  surface->setAutoFillBackground(backStyle_ != TRANSPARENT);
  Layout(plat::GetScaleWidth(surface), plat::GetScaleHeight(surface));
  return surface;
}

}  // namespace kxcontrols
