// The PCM wave format record and a PCM-only format suggestion.
#pragma once
#include <cstdint>

namespace plat {

struct WaveFormatEx {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

inline constexpr uint16_t kWaveFormatPcm = 1;

// Which destination fields the caller fixes.
inline constexpr uint32_t kSuggestFormatTag = 0x00010000;
inline constexpr uint32_t kSuggestChannels = 0x00020000;
inline constexpr uint32_t kSuggestSamplesPerSec = 0x00040000;
inline constexpr uint32_t kSuggestBitsPerSample = 0x00080000;

// Result codes.
inline constexpr int32_t kSuggestOk = 0;
inline constexpr int32_t kSuggestInvalidParam = 11;
inline constexpr int32_t kSuggestNotPossible = 512;

// Fills `dst` with a PCM format for `src`. Only PCM to PCM is possible:
// the destination takes the fixed fields from `dst`, the rest from `src`
// (16 bits when not fixed), and block alignment, bytes per second and extra
// size are computed. Returns 0 or one of the codes above.
int32_t SuggestPcmFormat(const WaveFormatEx& src, WaveFormatEx& dst, uint32_t dstSize,
                         uint32_t flags);

}  // namespace plat
