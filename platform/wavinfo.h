// Length of a WAV file read from its RIFF header, and the media layer's
// error codes and texts.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

inline constexpr int kMediaFileNotFound = 275;
inline constexpr int kMediaBadFormat = 263;
inline constexpr int kMediaReadError = 348;

// 0 and the length in milliseconds, or one of the codes above.
int WavLengthMs(const std::string& path, int64_t& ms);
std::string MediaErrorText(int code);

}  // namespace plat
