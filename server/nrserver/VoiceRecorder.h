// Rules of the voice-activated recorder, free of the feed window: the sound
// and silence runs of the level timer, the maximum length of a recording,
// the choice of the next cart and the clearing of carts ahead. Moments are
// seconds on one clock (date serial x 86400 + seconds since midnight).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Level meter: 100 x log(v) / log(100) percent, 0 for v of 0 or 1.
double LevelMeterPercent(int volume);

// Sound and silence runs, tracked whether or not a recording runs.
class LevelRuns {
 public:
  enum class Action { None, StartRecording, EndRecording };

  // One tick of the level timer. Sound is a volume above the activation
  // level. Returns what the window must do now.
  Action Tick(int volume, int activationLevel, int32_t startDuration, int32_t endDuration,
              bool recording, double now);

  // "0.0" seconds of the current run of sound, "" when there is none.
  std::string TimeInText(double now) const;
  // "0.0" seconds of the current run of silence when above 0.5, else "".
  std::string TimeOutText(double now) const;

  std::optional<double> SoundStart;
  std::optional<double> SilenceStart;
};

// The maximum-length check of a running recording, once a second.
class MaxLengthMonitor {
 public:
  // True when the recording has passed its limit and must end. Otherwise,
  // when the last fit is more than 20 s old (or there was none), `fit` runs.
  bool Tick(double now, double recordStart, int32_t currentMaxLength,
            const std::function<void()>& fit);
  std::optional<double> LastMaxLengthCheck;
};

// The limit that fits the free space: whole seconds that still fit when
// fewer than `currentMax`, else `currentMax` (it only ever shortens).
int32_t FitMaxLength(double freeBytes, double avgBytesPerSecond, int32_t currentMax);

// The first of the feed's recording keys that is wrong, as a message, or ""
// when all hold: the index, start and end carts from 1 to 9999, the start
// not above the end, and the last recorded cart from 0 (none yet) to 9999.
std::string WrongRecordingKey(int32_t indexCart, int32_t startCart, int32_t endCart, int32_t lastRecorded);

// A cart key of the feed INI that names one of the feed's recordings (the
// last recorded cart, the cart being recorded) checked against the feed's
// own carts: "" when it is `none` or a cart of start..end other than the
// index cart, else why not. Keys that the caller checked with
// WrongRecordingKey first.
std::string WrongRecordedCartKey(const std::string& key, int32_t value, int32_t none, int32_t indexCart,
                                 int32_t startCart, int32_t endCart);

// The cart to record into next, 0 when there is none. First an empty cart
// after the last recorded one, then one before it, then the first cart that
// can be cleared after it, then before it; the last recorded cart itself is
// never chosen and nothing outside start..end (nor outside 1..9999) is
// touched. `lastRecorded`
// below `startCart` becomes startCart - 1 (the caller keeps it in memory).
// `emptyCart(c)`: the record of c can be read and is empty; `clearCart(c)`:
// c was cleared.
int32_t NextRecordCart(int32_t startCart, int32_t endCart, int32_t& lastRecorded,
                       const std::function<bool(int32_t)>& emptyCart,
                       const std::function<bool(int32_t)>& clearCart);

// Clears up to `count` carts ahead of `first`: forward while below
// `endCart`, then from `startCart` while below first - 1. Only carts whose
// record can be read count (`readEmpty(c)`: nullopt when unreadable, else
// whether it is empty); those that are not empty are cleared. The end cart,
// the cart before `first` and carts outside the range stay.
void AutoEraseCarts(int32_t first, int32_t count, int32_t startCart, int32_t endCart,
                    const std::function<std::optional<bool>(int32_t)>& readEmpty,
                    const std::function<void(int32_t)>& clearCart);
