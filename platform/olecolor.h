// Colours as the programs store them: a signed 32-bit number, either
// &H00BBGGRR (pure red is 255, pure blue 16711680) or a system colour
// &H800000nn (nn the system colour index, &H8000000F the button face).
#pragma once
#include <QColor>

#include <cstdint>

namespace plat {

inline constexpr int32_t vbButtonFace = static_cast<int32_t>(0x8000000Fu);
inline constexpr int32_t vbWindowBackground = static_cast<int32_t>(0x80000005u);
inline constexpr int32_t vbWindowText = static_cast<int32_t>(0x80000008u);
inline constexpr int32_t vbHighlight = static_cast<int32_t>(0x8000000Du);
inline constexpr int32_t vbHighlightText = static_cast<int32_t>(0x8000000Eu);
inline constexpr int32_t vbButtonText = static_cast<int32_t>(0x80000012u);

// The colour to draw for a stored colour (system colours from the
// application's palette).
QColor FromOleColor(int32_t colour);
// The stored form of a plain colour.
int32_t ToOleColor(const QColor& c);

}  // namespace plat
