/*
 * Converts between integer colour references and QColor, and applies them to widgets. A reference
 * with its top bit set takes a palette role chosen by index in SchemeColour. Any other reference
 * holds red, green and blue in its low three bytes. SetBackColor and SetForeColor keep the
 * reference as a dynamic property on the widget before writing the colour into its palette, so
 * BackColor and ForeColor can return that exact reference. A widget never set falls back to its
 * palette colour through RefOf. Luminance feeds ContrastRatio, which ContrastingColour uses to
 * choose black or white.
 */
#include "colorref.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

// Dynamic property names under which the set reference is kept on the widget, read back by
// BackColor and ForeColor.
constexpr const char* kBackProperty = "newsrigBackColor";
constexpr const char* kForeProperty = "newsrigForeColor";

QColor SchemeColour(int index) {
  // Without an application instance a default-constructed palette is used, so a colour can still
  // be looked up.
  QPalette p = QGuiApplication::instance() ? QGuiApplication::palette() : QPalette();
  switch (index) {
    case 0: return p.color(QPalette::Button);           // scroll bar
    case 1: return p.color(QPalette::Dark);             // desktop
    case 2: return p.color(QPalette::Highlight);        // active caption
    case 3: return p.color(QPalette::Mid);              // inactive caption
    case 4: return p.color(QPalette::Window);           // menu
    case 5: return p.color(QPalette::Base);             // window
    case 6: return p.color(QPalette::Shadow);           // window frame
    case 7: return p.color(QPalette::WindowText);       // menu text
    case 8: return p.color(QPalette::Text);             // window text
    case 9: return p.color(QPalette::HighlightedText);  // caption text
    case 10:
    case 11: return p.color(QPalette::Window);          // borders
    case 12: return p.color(QPalette::Dark);            // workspace
    case 13: return p.color(QPalette::Highlight);
    case 14: return p.color(QPalette::HighlightedText);
    case 15: return p.color(QPalette::Button);          // button face
    case 16: return p.color(QPalette::Dark);            // button shadow
    case 17: return p.color(QPalette::Disabled, QPalette::Text);  // grey text
    case 18: return p.color(QPalette::ButtonText);
    case 19: return p.color(QPalette::WindowText);      // inactive caption text
    case 20: return p.color(QPalette::Light);           // button highlight
    case 21: return p.color(QPalette::Shadow);          // dark shadow
    case 22: return p.color(QPalette::Midlight);        // light
    case 23: return p.color(QPalette::ToolTipText);
    case 24: return p.color(QPalette::ToolTipBase);
    // Any index past 24 gives black. For example, 0x80000019 is index 25.
    default: return QColor(0, 0, 0);
  }
}

// The colour goes into all three groups, so the widget shows it whether it is active, inactive or
// disabled.
void Apply(QWidget* w, QPalette::ColorRole role, int32_t ref) {
  QPalette p = w->palette();
  QColor c = ColourOf(ref);
  p.setColor(QPalette::Active, role, c);
  p.setColor(QPalette::Inactive, role, c);
  p.setColor(QPalette::Disabled, role, c);
  w->setPalette(p);
}

}  // namespace

QColor ColourOf(int32_t ref) {
  uint32_t u = static_cast<uint32_t>(ref);
  // Only the low 16 bits pick the index. For example, vbButtonFace, 0x8000000F, is index 15 and
  // maps to the Button role.
  if (u & 0x80000000u) return SchemeColour(static_cast<int>(u & 0xFFFFu));
  // Example: 0x00FF8040 gives red 0x40, green 0x80 and blue 0xFF. The top byte is ignored.
  return QColor(static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF),
                static_cast<int>((u >> 16) & 0xFF));
}

// Alpha is dropped and the top bit is never set, so a scheme colour read back from a palette comes
// out as a plain colour.
int32_t RefOf(const QColor& c) {
  return static_cast<int32_t>(static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 |
                              static_cast<uint32_t>(c.blue()) << 16);
}

void SetBackColor(QWidget* w, int32_t ref) {
  // A scheme reference is negative as an int32. It goes in as a qint64 with the same value, so the
  // cast in BackColor and ForeColor restores it exactly.
  w->setProperty(kBackProperty, QVariant::fromValue<qint64>(ref));
  // Without auto-fill, many widgets do not paint their background role, and the colour would not
  // show.
  w->setAutoFillBackground(true);
  Apply(w, w->backgroundRole(), ref);
  // Boxes and lists fill their inside with the base colour, a combo box
  // its face with the button colour.
  if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractScrollArea*>(w) ||
      qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w))
    Apply(w, QPalette::Base, ref);
  // A combo box gets both Base and Button, covering its list and its face.
  if (qobject_cast<QComboBox*>(w)) Apply(w, QPalette::Button, ref);
}

void SetForeColor(QWidget* w, int32_t ref) {
  w->setProperty(kForeProperty, QVariant::fromValue<qint64>(ref));
  Apply(w, w->foregroundRole(), ref);
}

int32_t BackColor(const QWidget* w) {
  QVariant v = w->property(kBackProperty);
  return v.isValid() ? static_cast<int32_t>(v.toLongLong()) : RefOf(w->palette().color(w->backgroundRole()));
}

namespace {

// Relative luminance of a colour of the sRGB screen, 0 (black) to 1 (white).
double Luminance(const QColor& c) {
  // Converts a 0–255 channel to linear light. Example: 128 gives s ≈ 0.502, then
  // ((0.502+0.055)/1.055)^2.4 ≈ 0.216.
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  // The 0.05 added to both sides keeps black finite. Black against white gives 1.05/0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int32_t ContrastingColour(int32_t ref) {
  const QColor c = ColourOf(ref);
  // A tie goes to black. Example: grey 128 has luminance ≈ 0.216, so black scores 0.266/0.05 ≈ 5.3
  // and white 1.05/0.266 ≈ 3.9. The result is 0, black, while 0xFFFFFF would be white.
  return ContrastRatio(c, Qt::black) >= ContrastRatio(c, Qt::white) ? 0 : 0xFFFFFF;
}

int32_t ForeColor(const QWidget* w) {
  QVariant v = w->property(kForeProperty);
  return v.isValid() ? static_cast<int32_t>(v.toLongLong()) : RefOf(w->palette().color(w->foregroundRole()));
}

}  // namespace plat
