// One seven-segment digit with a decimal point, in an "on" and an "off"
// colour; the digit given as a number 0 to 9 or as a raw segment mask.
#pragma once
#include <QPointer>

#include <cstdint>

#include "ControlBase.h"
#include "kxControls_ids.h"

class QWidget;

namespace kxcontrols {

class LedSurface;

class LED : public ControlBase {
 public:
  // One segment line, end points in twips (the surface's scale units),
  // width in pixels.
  struct Segment {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int width = 1;
    int32_t colour = 0;
  };
  // The decimal point's box in twips and its fill and border colour.
  struct Point {
    double left = 0, top = 0, width = 0, height = 0;
    int32_t colour = 0;
  };

  LED();

  // IControl
  void InitNew() override;
  void Load(plat::ax::PropertyBag& bag) override;
  void Save(plat::ax::PropertyBag& bag) override;
  HResult Invoke(DispId id, uint16_t kind, std::vector<Variant>& args, Variant* result) override;
  std::optional<DispId> GetIdOfName(std::string_view name) override;
  std::vector<std::string> PropertyPages() override;
  std::vector<std::string> ColourProperties() override { return {"LEDColorOn", "LEDColorOff"}; }

  int16_t Value() const { return value_; }
  // Fails (at run time) with &H80040064 or &H800400C8, the old value kept.
  HResult SetValue(int16_t v);
  bool ValueIsMask() const { return valueIsMask_; }
  void SetValueIsMask(bool v);
  bool ShowDecimal() const { return showDecimal_; }
  void SetShowDecimal(bool v);
  bool ShowBorder() const { return showBorder_; }
  void SetShowBorder(bool v);
  int32_t LEDColorOn() const { return colorOn_; }
  void SetLEDColorOn(int32_t c);
  int32_t LEDColorOff() const { return colorOff_; }
  void SetLEDColorOff(int32_t c);
  int32_t BackStyle() const { return backStyle_; }
  void SetBackStyle(int32_t v);

  // Segment mask of a digit; 0 for anything else.
  static int32_t DigitToSegmentMask(int32_t digit);
  // Text of an error code ("Unknown Error!" for an unknown one).
  static std::string ErrorText(int32_t code);

  // Lays the digit out on a surface of w × h twips (inside its border).
  void Layout(int32_t w, int32_t h);
  const Segment& segment(int i) const { return segments_[i]; }
  const Point& point() const { return point_; }
  int16_t e() const { return e_; }
  int16_t g() const { return g_; }
  int16_t d() const { return d_; }

 private:
  ~LED() override = default;
  QWidget* MakeSurface(QWidget* parent) override;
  HResult RaiseLEDError(int32_t code);
  void DrawSegments();
  void DrawDecimalPoint();
  void Update();

  int16_t value_ = 0;
  bool valueIsMask_ = false;
  bool showDecimal_ = false;
  bool showBorder_ = false;
  int32_t colorOn_ = 255;
  int32_t colorOff_ = 0;
  int32_t backStyle_ = TRANSPARENT;
  int16_t e_ = 0, g_ = 0, d_ = 0;
  Segment segments_[7];
  Point point_;
};

}  // namespace kxcontrols
