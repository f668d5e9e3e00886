/*
 * Suggests a PCM destination for a PCM source. Fields that the flags fix come from dst and the
 * rest from src, with 16 bits when the depth is not fixed. The result is built in a local record
 * and copied into dst only on success.
 */
#include "wavefmt.h"

namespace plat {

int32_t SuggestPcmFormat(const WaveFormatEx& src, WaveFormatEx& dst, uint32_t dstSize,
                         uint32_t flags) {
  if (dstSize < 16) return kSuggestInvalidParam;
  if (src.nChannels == 0 || src.nSamplesPerSec == 0) return kSuggestInvalidParam;
  if (src.wFormatTag != kWaveFormatPcm) return kSuggestNotPossible;
  if ((flags & kSuggestFormatTag) && dst.wFormatTag != kWaveFormatPcm) return kSuggestNotPossible;
  WaveFormatEx out;
  out.wFormatTag = kWaveFormatPcm;
  out.nChannels = (flags & kSuggestChannels) ? dst.nChannels : src.nChannels;
  out.nSamplesPerSec = (flags & kSuggestSamplesPerSec) ? dst.nSamplesPerSec : src.nSamplesPerSec;
  out.wBitsPerSample = (flags & kSuggestBitsPerSample) ? dst.wBitsPerSample : 16;
  if (out.nChannels == 0 || out.nSamplesPerSec == 0) return kSuggestNotPossible;
  if (out.wBitsPerSample != 8 && out.wBitsPerSample != 16) return kSuggestNotPossible;
  // PCM to PCM converts neither channels nor rate here.
  if (out.nChannels != src.nChannels || out.nSamplesPerSec != src.nSamplesPerSec)
    return kSuggestNotPossible;
  // For example, 2 channels of 16 bits give a block alignment of 4, which at 44100 Hz is 176400
  // bytes per second. The 64-bit math keeps the range checks from overflowing.
  const uint64_t align = uint64_t{out.nChannels} * out.wBitsPerSample / 8;
  const uint64_t avg = align * out.nSamplesPerSec;
  if (align > 0xFFFFu || avg > 0xFFFFFFFFu) return kSuggestNotPossible;
  out.nBlockAlign = static_cast<uint16_t>(align);
  out.nAvgBytesPerSec = static_cast<uint32_t>(avg);
  out.cbSize = 0;
  dst = out;
  return kSuggestOk;
}

}  // namespace plat
