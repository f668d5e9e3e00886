/*
 * Converts between the stored colour number and QColor. A number with its top bit set picks a
 * colour from the application's palette by its low byte; any other is read as red, green and blue
 * bytes from low to high.
 */
#include "olecolor.h"

#include <QApplication>
#include <QPalette>

namespace plat {

QColor FromOleColor(int32_t colour) {
  auto u = static_cast<uint32_t>(colour);
  if (u & 0x80000000u) {
    QPalette p = QApplication::palette();
    // System colour indexes with no case here draw as the button colour.
    switch (u & 0xFFu) {
      case 5: return p.color(QPalette::Base);              // window background
      case 8: return p.color(QPalette::Text);              // window text
      case 13: return p.color(QPalette::Highlight);
      case 14: return p.color(QPalette::HighlightedText);
      case 18: return p.color(QPalette::ButtonText);
      case 15:                                              // button face
      default: return p.color(QPalette::Button);
    }
  }
  return QColor(static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF),
                static_cast<int>((u >> 16) & 0xFF));
}

// Alpha is dropped, and blue lands in the third byte.
int32_t ToOleColor(const QColor& c) {
  return static_cast<int32_t>(static_cast<uint32_t>(c.red()) |
                              (static_cast<uint32_t>(c.green()) << 8) |
                              (static_cast<uint32_t>(c.blue()) << 16));
}

}  // namespace plat
