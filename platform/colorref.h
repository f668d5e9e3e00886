// Colour references as the programs store them: &H00BBGGRR, or &H80000000
// plus a colour-scheme index (button face, window text, ...), which takes
// its colour from the application's palette.
#pragma once
#include <QColor>

#include <cstdint>

class QWidget;

namespace plat {

inline constexpr int32_t kSystemColour = static_cast<int32_t>(0x80000000);
inline constexpr int32_t vbButtonFace = static_cast<int32_t>(0x8000000Fu);
inline constexpr int32_t vbWindowBackground = static_cast<int32_t>(0x80000005u);
inline constexpr int32_t vbWindowText = static_cast<int32_t>(0x80000008u);
inline constexpr int32_t vbHighlight = static_cast<int32_t>(0x8000000Du);
inline constexpr int32_t vbHighlightText = static_cast<int32_t>(0x8000000Eu);
inline constexpr int32_t vbButtonText = static_cast<int32_t>(0x80000012u);

// The colour a reference stands for (black for an unknown scheme index).
QColor ColourOf(int32_t ref);
// The reference of a plain colour (&H00BBGGRR).
int32_t RefOf(const QColor& c);

// Back and text colour of a label, panel, box or list. The reference is kept on the
// control, so the reading functions give back exactly what was set; a
// control never set reads its palette's colour.
void SetBackColor(QWidget* w, int32_t ref);
void SetForeColor(QWidget* w, int32_t ref);
int32_t BackColor(const QWidget* w);
int32_t ForeColor(const QWidget* w);

// Black or white, whichever stands out more against the colour `ref` stands
// for: the text colour of a caption drawn on a colour of the operator's.
int32_t ContrastingColour(int32_t ref);
// The contrast ratio of two colours, 1 (the same lightness) to 21 (black
// and white).
double ContrastRatio(const QColor& a, const QColor& b);

}  // namespace plat
