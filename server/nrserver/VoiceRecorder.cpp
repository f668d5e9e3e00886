#include "VoiceRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

double LevelMeterPercent(int volume) {
  if (volume <= 1) return 0;
  return 100.0 * std::log(static_cast<double>(volume)) / std::log(100.0);
}

namespace {

std::string OneDecimal(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", seconds);
  return buf;
}

}  // namespace

LevelRuns::Action LevelRuns::Tick(int volume, int activationLevel, int32_t startDuration,
                                  int32_t endDuration, bool recording, double now) {
  Action action = Action::None;
  if (volume > activationLevel) {
    SilenceStart.reset();
    if (!SoundStart) {
      SoundStart = now;
    } else if (!recording && now - *SoundStart >= startDuration) {
      action = Action::StartRecording;
    }
    // A run that has gone on this long starts over at the next tick, so a
    // start that keeps failing is tried again later.
    if (SoundStart && now - *SoundStart > 5.0 * startDuration) SoundStart.reset();
  } else {
    if (!SilenceStart) {
      SilenceStart = now;
    } else if (recording && now - *SilenceStart >= endDuration) {
      action = Action::EndRecording;
    } else if (!recording && SoundStart && now - *SilenceStart > startDuration) {
      SoundStart.reset();
    }
    if (SilenceStart && now - *SilenceStart > 5.0 * endDuration) SilenceStart.reset();
  }
  return action;
}

std::string LevelRuns::TimeInText(double now) const {
  return SoundStart ? OneDecimal(now - *SoundStart) : std::string();
}

std::string LevelRuns::TimeOutText(double now) const {
  if (SilenceStart && now - *SilenceStart > 0.5) return OneDecimal(now - *SilenceStart);
  return {};
}

bool MaxLengthMonitor::Tick(double now, double recordStart, int32_t currentMaxLength,
                            const std::function<void()>& fit) {
  if (now - recordStart > currentMaxLength) return true;
  if (!LastMaxLengthCheck || now - *LastMaxLengthCheck > 20.0) {
    if (fit) fit();
    LastMaxLengthCheck = now;
  }
  return false;
}

int32_t FitMaxLength(double freeBytes, double avgBytesPerSecond, int32_t currentMax) {
  if (avgBytesPerSecond <= 0) return currentMax;
  double seconds = freeBytes / avgBytesPerSecond;
  if (seconds < currentMax) return static_cast<int32_t>(std::nearbyint(seconds));
  return currentMax;
}

int32_t NextRecordCart(int32_t startCart, int32_t endCart, int32_t& lastRecorded,
                       const std::function<bool(int32_t)>& emptyCart,
                       const std::function<bool(int32_t)>& clearCart) {
  if (lastRecorded < startCart) lastRecorded = startCart - 1;
  // Carts before the last recorded one, but never past the range's end.
  int32_t beforeLast = std::min(lastRecorded - 1, endCart);
  for (int32_t c = lastRecorded + 1; c <= endCart; ++c)
    if (emptyCart(c)) return c;
  for (int32_t c = startCart; c <= beforeLast; ++c)
    if (emptyCart(c)) return c;
  for (int32_t c = lastRecorded + 1; c <= endCart; ++c)
    if (clearCart(c)) return c;
  for (int32_t c = startCart; c <= beforeLast; ++c)
    if (clearCart(c)) return c;
  return 0;
}

void AutoEraseCarts(int32_t first, int32_t count, int32_t startCart, int32_t endCart,
                    const std::function<std::optional<bool>(int32_t)>& readEmpty,
                    const std::function<void(int32_t)>& clearCart) {
  int32_t examined = 0;
  auto examine = [&](int32_t c) {
    std::optional<bool> empty = readEmpty(c);
    if (!empty) return;
    ++examined;
    if (!*empty) clearCart(c);
  };
  // Never below the feed's range: those carts belong to others.
  for (int32_t c = std::max(first, startCart); examined < count && c < endCart; ++c) examine(c);
  int32_t wrapEnd = std::min(first - 1, endCart);
  for (int32_t c = startCart; examined < count && c < wrapEnd; ++c) examine(c);
}
