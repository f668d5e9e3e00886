/*
 * Implements the voice-activated recorder's rules as plain functions and two small state holders,
 * with no window or disk access of their own. LevelRuns and MaxLengthMonitor keep their state in
 * public optional fields; the caller ticks them with moments on one seconds clock and acts on what
 * they return. The cart functions reach the cart records only through the callbacks the caller
 * passes, so the same search can be used with any store. The key checks return a message for the
 * first rule broken, or "" when all hold.
 */
#include "VoiceRecorder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

// The log is taken base 100, so a volume of 10 gives 50 and 100 gives 100; volumes above 100 give
// more than 100 percent. Volumes of 1 or less, negatives included, give 0, so the log never sees a
// value that is not positive.
double LevelMeterPercent(int volume) {
  if (volume <= 1) return 0;
  return 100.0 * std::log(static_cast<double>(volume)) / std::log(100.0);
}

namespace {

// For example, 2.46 seconds gives "2.5".
std::string OneDecimal(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", seconds);
  return buf;
}

}  // namespace

// A loud tick clears the silence run and starts or extends the sound run; a quiet tick does the
// reverse. Example with startDuration 2: sound from t=10 gives StartRecording on each tick from
// t=12 on while recording is false, until the run passes t=20 and starts over.
LevelRuns::Action LevelRuns::Tick(int volume, int activationLevel, int32_t startDuration,
                                  int32_t endDuration, bool recording, double now) {
  Action action = Action::None;
  if (volume > activationLevel) {
    SilenceStart.reset();
    if (!SoundStart) {
      // The first loud tick only marks the run, so StartRecording always needs at least a second
      // tick.
      SoundStart = now;
    } else if (!recording && now - *SoundStart >= startDuration) {
      action = Action::StartRecording;
    }
    // A run that has gone on this long starts over at the next tick, so a
    // start that keeps failing is tried again later.
    if (SoundStart && now - *SoundStart > 5.0 * startDuration) SoundStart.reset();
  } else {
    // The sound run outlives silence of up to startDuration. With startDuration 2, sound at 10,
    // quiet at 11 and sound again at 12.6 keep SoundStart at 10 and start the recording at once.
    if (!SilenceStart) {
      SilenceStart = now;
    } else if (recording && now - *SilenceStart >= endDuration) {
      action = Action::EndRecording;
    } else if (!recording && SoundStart && now - *SilenceStart > startDuration) {
      SoundStart.reset();
    }
    // Like the sound run, a silence run older than five end durations starts over, so an end that
    // keeps failing is asked for again after a fresh endDuration.
    if (SilenceStart && now - *SilenceStart > 5.0 * endDuration) SilenceStart.reset();
  }
  return action;
}

std::string LevelRuns::TimeInText(double now) const {
  return SoundStart ? OneDecimal(now - *SoundStart) : std::string();
}

std::string LevelRuns::TimeOutText(double now) const {
  // Silence of 0.5 s or less shows as "": 0.4 s gives "" and 0.6 s gives "0.6".
  if (SilenceStart && now - *SilenceStart > 0.5) return OneDecimal(now - *SilenceStart);
  return {};
}

// The limit is tested before the fit, so a recording past its limit ends without a fit. The test
// is strict: with limit 60 and a start at t=0, the recording ends on the first tick after t=60. A
// null fit still moves LastMaxLengthCheck on.
bool MaxLengthMonitor::Tick(double now, double recordStart, int32_t currentMaxLength,
                            const std::function<void()>& fit) {
  if (now - recordStart > currentMaxLength) return true;
  if (!LastMaxLengthCheck || now - *LastMaxLengthCheck > 20.0) {
    if (fit) fit();
    LastMaxLengthCheck = now;
  }
  return false;
}

// Example: 1,000,000 free bytes at 16,000 bytes/s is 62.5 s, which nearbyint rounds to 62 under
// the default rounding mode. That is returned only when it is below currentMax. A rate of zero or
// less keeps the limit.
int32_t FitMaxLength(double freeBytes, double avgBytesPerSecond, int32_t currentMax) {
  if (avgBytesPerSecond <= 0) return currentMax;
  double seconds = freeBytes / avgBytesPerSecond;
  if (seconds < currentMax) return static_cast<int32_t>(std::nearbyint(seconds));
  return currentMax;
}

// The checks run in a fixed order and stop at the first one that fails. Start 500 with end 400
// gives "StartCartNumber 500 is above EndCartNumber 400".
std::string WrongRecordingKey(int32_t indexCart, int32_t startCart, int32_t endCart, int32_t lastRecorded) {
  auto isCart = [](int32_t c) { return c >= 1 && c <= 9999; };
  auto wrong = [](const char* key, int32_t value) {
    return std::string(key) + " " + std::to_string(value) + " is not a cart from 1 to 9999";
  };
  if (!isCart(indexCart)) return wrong("IndexCartNumber", indexCart);
  if (!isCart(startCart)) return wrong("StartCartNumber", startCart);
  if (!isCart(endCart)) return wrong("EndCartNumber", endCart);
  if (startCart > endCart)
    return "StartCartNumber " + std::to_string(startCart) + " is above EndCartNumber " + std::to_string(endCart);
  if (lastRecorded != 0 && !isCart(lastRecorded)) return wrong("LastRecordedCartNumber", lastRecorded);
  return {};
}

std::string WrongRecordedCartKey(const std::string& key, int32_t value, int32_t none, int32_t indexCart,
                                 int32_t startCart, int32_t endCart) {
  // 0 and `none` pass before any range check. After that the order is 1..9999, then the index
  // cart, then the feed's range; with index cart 10, key "K" and value 10 the result is "K 10 is
  // the index cart".
  if (value == 0 || value == none) return {};
  const std::string named = key + " " + std::to_string(value);
  if (value < 1 || value > 9999) return named + " is not a cart from 1 to 9999";
  if (value == indexCart) return named + " is the index cart";
  if (value < startCart || value > endCart)
    return named + " is outside the feed's carts " + std::to_string(startCart) + " to " + std::to_string(endCart);
  return {};
}

namespace {

// The carts of a range that exist: 1 to 9999 at most.
struct CartSpan {
  int32_t first, last;
  // The span is empty (first above last) when start exceeds end or the whole range lies outside
  // 1..9999; callers test that.
  CartSpan(int32_t start, int32_t end) : first(std::max(start, 1)), last(std::min(end, 9999)) {}
};

}  // namespace

int32_t NextRecordCart(int32_t startCart, int32_t endCart, int32_t& lastRecorded,
                       const std::function<bool(int32_t)>& emptyCart,
                       const std::function<bool(int32_t)>& clearCart) {
  // Moving a low lastRecorded to startCart - 1 makes the first pass begin at startCart. The
  // INT32_MIN test keeps the subtraction from overflowing.
  if (lastRecorded < startCart) lastRecorded = startCart > INT32_MIN ? startCart - 1 : startCart;
  const CartSpan span(startCart, endCart);
  if (span.first > span.last) return 0;
  // After the last recorded cart, and before it but never past the range's end.
  const int32_t afterLast = static_cast<int32_t>(std::clamp<int64_t>(int64_t{lastRecorded} + 1, 1, 10000));
  // Both bounds are worked out in 64 bits, so a lastRecorded near the int32 limits cannot
  // overflow. An afterLast of 10000 leaves the after passes empty, and a beforeLast of 0 leaves
  // the before passes empty.
  const int32_t beforeLast = static_cast<int32_t>(std::clamp<int64_t>(int64_t{lastRecorded} - 1, 0, span.last));
  // Example, range 100..200 with lastRecorded 150: empties are sought in 151..200, then 100..149;
  // if none is found, clearing is tried in the same order. Cart 150 is never visited.
  for (int32_t c = std::max(afterLast, span.first); c <= span.last; ++c)
    if (emptyCart(c)) return c;
  for (int32_t c = span.first; c <= beforeLast; ++c)
    if (emptyCart(c)) return c;
  // The clearing passes run only after no empty cart was found. clearCart is called cart by cart,
  // and the first one that returns true is chosen.
  for (int32_t c = std::max(afterLast, span.first); c <= span.last; ++c)
    if (clearCart(c)) return c;
  for (int32_t c = span.first; c <= beforeLast; ++c)
    if (clearCart(c)) return c;
  return 0;
}

void AutoEraseCarts(int32_t first, int32_t count, int32_t startCart, int32_t endCart,
                    const std::function<std::optional<bool>(int32_t)>& readEmpty,
                    const std::function<void(int32_t)>& clearCart) {
  const CartSpan span(startCart, endCart);
  // Only carts whose record could be read count toward `count`; unreadable ones are skipped
  // without using it up.
  int32_t examined = 0;
  auto examine = [&](int32_t c) {
    std::optional<bool> empty = readEmpty(c);
    if (!empty) return;
    ++examined;
    if (!*empty) clearCart(c);
  };
  // Never below the feed's range: those carts belong to others.
  for (int32_t c = std::max(first, span.first); examined < count && c < span.last; ++c) examine(c);
  const int32_t wrapEnd = static_cast<int32_t>(std::min<int64_t>(int64_t{first} - 1, span.last));
  // Example, range 1..10 with first 8 and count 5: the forward pass visits 8 and 9 (10 is
  // excluded), and wrapEnd is 7, so the wrap pass visits 1..6. If every cart is readable, the work
  // stops after 8, 9, 1, 2 and 3.
  for (int32_t c = span.first; examined < count && c < wrapEnd; ++c) examine(c);
}
