/*
 * Tests the recording logic on its own, without the window. LevelRuns::Tick turns each timer
 * tick's volume into start, end or nothing; LevelSim drives it in 50 ms steps and plays the
 * window's part. FitMaxLength and MaxLengthMonitor shorten a recording's limit to the disk space
 * left. NextRecordCart and AutoEraseCarts choose and clear carts in a feed's range through
 * callbacks, with Carts as a fake store that records every cart looked at. WrongRecordingKey and
 * WrongRecordedCartKey check cart keys and return the first wrong one as text.
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <vector>

#include "VoiceRecorder.h"

namespace {

// Drives the level timer at 50 ms ticks over a level script and plays the
// window's part: a start succeeds unless `startFails`.
struct LevelSim {
  // Threshold volume: as the first test shows, a volume equal to it counts as silence, and only a
  // higher one is sound.
  int level = 99;
  // Durations in seconds: how long sound must last before recording starts, and how long silence
  // must last before it ends.
  int32_t startDuration = 5, endDuration = 25;
  bool startFails = false;
  LevelRuns runs;
  bool recording = false;
  // Time in seconds; now is t0 plus the ticks so far divided by 20.
  double t0 = 1000.0 * 86400;  // some day, midnight
  long ticks = 0;
  double now = t0;
  std::vector<double> starts, ends, attempts;

  void Run(int volume, double seconds) {
    // Ticks are rounded to the nearest whole; for example 4.9 s gives 98 ticks and 0.05 s gives
    // one.
    int n = static_cast<int>(seconds * 20 + 0.5);
    for (int i = 0; i < n; ++i) {
      // The tick count carries over between Run calls, so successive scripts continue one
      // timeline.
      now = t0 + ++ticks / 20.0;
      switch (runs.Tick(volume, level, startDuration, endDuration, recording, now)) {
        case LevelRuns::Action::StartRecording:
          attempts.push_back(now - t0);
          // A failed start leaves recording false, so the next tick can ask to start again; each
          // such ask is logged in attempts.
          if (!startFails) {
            recording = true;
            starts.push_back(now - t0);
          }
          break;
        case LevelRuns::Action::EndRecording:
          recording = false;
          ends.push_back(now - t0);
          break;
        case LevelRuns::Action::None:
          break;
      }
    }
  }
};

TEST(LevelRuns, AVolumeAtTheLevelIsSilence) {
  LevelSim s;
  s.Run(99, 30);
  EXPECT_TRUE(s.starts.empty());
  EXPECT_FALSE(s.runs.SoundStart);
  s.Run(100, 5.5);
  ASSERT_EQ(s.starts.size(), 1u);
  // Sound begins with the tick at 30.05 s. Five seconds of start duration put the start near 35.05
  // s.
  EXPECT_NEAR(s.starts[0], 30 + 5.05, 0.11);
}

TEST(LevelRuns, SoundShorterThanTheStartDurationNeverStarts) {
  LevelSim s;
  s.Run(100, 4.9);
  s.Run(0, 6);
  EXPECT_TRUE(s.attempts.empty());
  EXPECT_FALSE(s.runs.SoundStart);
  // The count starts again with the next sound.
  s.Run(100, 4.9);
  EXPECT_TRUE(s.attempts.empty());
  s.Run(100, 0.3);
  ASSERT_EQ(s.starts.size(), 1u);
  // The second run begins with the tick at 10.95 s (4.9 + 6 + 0.05). The earlier 4.9 s does not
  // count, so the start falls near 15.95 s.
  EXPECT_NEAR(s.starts[0], 10.95 + 5.0, 0.11);
}

TEST(LevelRuns, ADipDoesNotBreakTheRun) {
  struct Case {
    double before, dip;
  } cases[] = {{2.0, 0.05}, {4.0, 0.05}, {1.0, 3.0}, {0.1, 4.9}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.dip);
    LevelSim s;
    s.Run(100, c.before);
    s.Run(10, c.dip);
    s.Run(100, 6);
    ASSERT_FALSE(s.starts.empty());
    // Five seconds after the run began, or at once when the dip outlasted that.
    EXPECT_NEAR(s.starts[0], std::max(5.05, c.before + c.dip + 0.05), 0.11);
  }
}

TEST(LevelRuns, SilenceOfTheEndDurationEndsARecording) {
  LevelSim s;
  s.Run(100, 6);
  ASSERT_TRUE(s.recording);
  s.Run(0, 24.9);
  EXPECT_TRUE(s.recording);
  s.Run(100, 0.05);  // one tick of sound starts the silence over
  s.Run(0, 24.9);
  EXPECT_TRUE(s.recording);
  EXPECT_TRUE(s.ends.empty());
  s.Run(0, 0.2);
  EXPECT_FALSE(s.recording);
  ASSERT_EQ(s.ends.size(), 1u);
  // Recording starts at 5.05 s. The second silence begins with the tick after the one tick of
  // sound at 30.95 s and reaches 25 s near 56 s.
  EXPECT_NEAR(s.ends[0], 6 + 24.9 + 0.05 + 25.05, 0.11);
}

// A start that fails is tried at every tick until the run is five start
// durations old, then again a start duration later.
TEST(LevelRuns, AFailingStartIsRetried) {
  LevelSim s;
  s.startDuration = 2;
  s.startFails = true;
  // With a start duration of 2 s, the first attempt comes at 2.05 s. Attempts run every tick until
  // the run is 10 s old (five start durations), then pause about 2 s, then run every tick to the
  // script's end at 12.6 s.
  s.Run(100, 12.6);
  ASSERT_FALSE(s.attempts.empty());
  EXPECT_NEAR(s.attempts.front(), 2.05, 0.11);
  // Every tick until about 10 s, then a pause of about 2 s, then every tick.
  double gapAt = 0, gap = 0;
  for (size_t i = 1; i < s.attempts.size(); ++i) {
    double d = s.attempts[i] - s.attempts[i - 1];
    // A normal gap is one tick (0.05 s), so anything over 0.06 s counts as a pause; only one pause
    // is allowed.
    if (d > 0.06) {
      EXPECT_EQ(gap, 0) << "a second pause at " << s.attempts[i - 1];
      gap = d;
      gapAt = s.attempts[i - 1];
    }
  }
  EXPECT_NEAR(gapAt, 10.05, 0.11);
  EXPECT_NEAR(gap, 2.1, 0.11);
  EXPECT_NEAR(s.attempts.back(), 12.6, 0.06);
}

TEST(LevelRuns, TimeTexts) {
  LevelRuns r;
  double t = 5000.0;
  EXPECT_EQ(r.TimeInText(t), "");
  EXPECT_EQ(r.TimeOutText(t), "");
  // Volume 80 above level 50 starts the time-in count; at 1.26 s it reads "1.3", one decimal.
  r.Tick(80, 50, 5, 25, false, t);
  EXPECT_EQ(r.TimeInText(t + 1.26), "1.3");
  // Volume 10 starts a silence at t + 2. The out time reads empty after 0.4 s and "0.6" after 0.6
  // s, while the in time keeps counting from the run's start.
  r.Tick(10, 50, 5, 25, false, t + 2);
  EXPECT_EQ(r.TimeOutText(t + 2.4), "");
  EXPECT_EQ(r.TimeOutText(t + 2.6), "0.6");
  EXPECT_EQ(r.TimeInText(t + 2.6), "2.6");
}

TEST(LevelMeter, Logarithmic) {
  struct Case {
    int v;
    double pct;
  } cases[] = {{0, 0}, {1, 0}, {10, 50}, {100, 100}, {2, 15.0515}};
  for (auto& c : cases) EXPECT_NEAR(LevelMeterPercent(c.v), c.pct, 0.001) << c.v;
}

TEST(MaxLength, FitOnlyShortens) {
  struct Case {
    double free, avg;
    int32_t current, expect;
  } cases[] = {
      {44100.0 * 1000, 44100, 3600, 1000},
      {44100.0 * 5000, 44100, 3600, 3600},
      {44100.0 * 2.5, 44100, 3600, 2},  // half to even
      {44100.0 * 3.5, 44100, 3600, 4},
      {0, 44100, 3600, 0},
      {1e12, 0, 3600, 3600},
  };
  for (auto& c : cases) EXPECT_EQ(FitMaxLength(c.free, c.avg, c.current), c.expect) << c.free;
}

// Room for 1000 s at the start: the recording ends once its length passes
// the seconds still free, after about 500 s.
TEST(MaxLength, ARecordingThatFillsTheDiskEndsHalfWay) {
  const double avg = 44100;
  double start = 2000.0 * 86400 + 100;
  int32_t limit = 3600;
  MaxLengthMonitor m;
  double endedAt = -1;
  for (int s = 1; s < 3600; ++s) {
    double now = start + s;
    // Each second of recording uses one second of free space. The length s passes the seconds left
    // (1000 − s) near s = 500.
    double freeBytes = (1000.0 - s) * avg;
    if (m.Tick(now, start, limit, [&] { limit = FitMaxLength(freeBytes, avg, limit); })) {
      endedAt = s;
      break;
    }
    if (s == 1) {
      // The fit runs on the very first tick and cuts 3600 down to the 999 seconds then free.
      EXPECT_EQ(limit, 999);
    }
  }
  EXPECT_GE(endedAt, 490);
  EXPECT_LE(endedAt, 530);
}

TEST(MaxLength, EndsWhenTheLimitIsPassedAndChecksEveryTwentySeconds) {
  MaxLengthMonitor m;
  int fits = 0;
  double start = 100;
  std::vector<int> fitTimes;
  int endedAt = -1;
  for (int s = 1; s <= 100; ++s) {
    if (m.Tick(start + s, start, 60, [&] { fitTimes.push_back(s); })) {
      endedAt = s;
      break;
    }
  }
  fits = static_cast<int>(fitTimes.size());
  EXPECT_EQ(endedAt, 61);
  // The fit callback runs at seconds 1, 22 and 43; the recording ends at 61, the first second past
  // the limit of 60.
  EXPECT_EQ(fitTimes, (std::vector<int>{1, 22, 43}));
  EXPECT_EQ(fits, 3);
}

// A fake cart store: cart -> occupied; unreadable carts; clear refusals.
struct Carts {
  // operator[] inserts false, so a cart never filled reads as empty.
  std::map<int32_t, bool> occupied;
  std::set<int32_t> unreadable, undeletable;
  // Every Empty, Clear and ReadEmpty call appends its cart to touched, occupied or not; the tests
  // use it to check the range.
  std::vector<int32_t> cleared, touched;

  bool Empty(int32_t c) {
    touched.push_back(c);
    // An unreadable cart is never reported empty, even when it is unoccupied.
    return !unreadable.count(c) && !occupied[c];
  }
  bool Clear(int32_t c) {
    touched.push_back(c);
    if (undeletable.count(c)) return false;
    occupied[c] = false;
    cleared.push_back(c);
    return true;
  }
  std::optional<bool> ReadEmpty(int32_t c) {
    touched.push_back(c);
    if (unreadable.count(c)) return std::nullopt;
    // Unreadable carts give nullopt rather than true or false.
    return !occupied[c];
  }
  void Fill(int32_t a, int32_t b) {
    for (int32_t c = a; c <= b; ++c) occupied[c] = true;
  }
};

// From the cases, the passes are: the first empty cart after the last recorded one; then an empty
// cart before it; then clearing from the one after it; then clearing from the range's start. The
// result is 0 when all four fail. The last recorded cart itself is never chosen, and a last of 0
// is read as start − 1.
TEST(NextRecordCart, FourPasses) {
  struct Case {
    std::string name;
    int32_t last;
    std::function<void(Carts&)> setup;
    int32_t expect;
    std::vector<int32_t> cleared;
  } cases[] = {
      {"next empty after the last", 9050, [](Carts& c) { c.Fill(9001, 9051); }, 9052, {}},
      {"empty only before the last", 9050,
       [](Carts& c) {
         c.Fill(9001, 9099);
         c.occupied[9010] = false;
       },
       9010, {}},
      {"all occupied: the one after the last is cleared", 9050, [](Carts& c) { c.Fill(9001, 9099); },
       9051, {9051}},
      {"after the last none can be cleared", 9050,
       [](Carts& c) {
         c.Fill(9001, 9099);
         for (int32_t x = 9051; x <= 9099; ++x) c.undeletable.insert(x);
       },
       9001, {9001}},
      {"unreadable carts are not empty", 9050,
       [](Carts& c) {
         c.Fill(9001, 9099);
         c.occupied[9051] = false;
         c.unreadable.insert(9051);
         c.occupied[9060] = false;
       },
       9060, {}},
      {"nothing at all", 9050,
       [](Carts& c) {
         c.Fill(9001, 9099);
         for (int32_t x = 9001; x <= 9099; ++x) c.undeletable.insert(x);
       },
       0, {}},
      {"last recorded 0 counts as 9000", 0, [](Carts&) {}, 9001, {}},
      {"last at the end wraps to the start", 9099, [](Carts& c) { c.Fill(9001, 9003); }, 9004, {}},
      {"the last recorded cart is never chosen", 9050,
       [](Carts& c) {
         c.Fill(9001, 9099);
         c.occupied[9050] = false;
         for (int32_t x = 9001; x <= 9099; ++x)
           if (x != 9050) c.undeletable.insert(x);
       },
       0, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Carts store;
    c.setup(store);
    int32_t last = c.last;
    int32_t got = NextRecordCart(
        9001, 9099, last, [&](int32_t x) { return store.Empty(x); }, [&](int32_t x) { return store.Clear(x); });
    EXPECT_EQ(got, c.expect);
    EXPECT_EQ(store.cleared, c.cleared);
    // No pass may look outside 9001 to 9099.
    for (int32_t t : store.touched) {
      EXPECT_GE(t, 9001);
      EXPECT_LE(t, 9099);
    }
  }
}

TEST(NextRecordCart, LastRecordedBelowTheRangeIsMovedInMemory) {
  Carts store;
  int32_t last = 17;
  EXPECT_EQ(NextRecordCart(9001, 9099, last, [&](int32_t x) { return store.Empty(x); },
                           [&](int32_t x) { return store.Clear(x); }),
            9001);
  // A last recorded cart below the range is rewritten through the reference to start − 1, here
  // 9000.
  EXPECT_EQ(last, 9000);
}

// A last recorded cart past the range's end (the range was changed) never
// leads to carts outside the range.
TEST(NextRecordCart, NothingPastTheRangeIsTouched) {
  Carts store;
  store.Fill(9001, 9500);
  int32_t last = 9500;
  // Every cart from 9001 to 9099 is occupied, so 9001 is cleared and returned; no cart up to 9500
  // beyond the range is looked at.
  EXPECT_EQ(NextRecordCart(9001, 9099, last, [&](int32_t x) { return store.Empty(x); },
                           [&](int32_t x) { return store.Clear(x); }),
            9001);
  for (int32_t t : store.touched) EXPECT_LE(t, 9099);
}

TEST(AutoErase, ClearsAheadAndWrapsAround) {
  struct Case {
    std::string name;
    int32_t first, count;
    std::set<int32_t> unreadable;
    std::vector<int32_t> cleared;
  } cases[] = {
      {"from 9096 with 10", 9096, 10, {}, {9096, 9097, 9098, 9001, 9002, 9003, 9004, 9005, 9006, 9007}},
      {"unreadable carts do not count", 9096, 10, {9097, 9002},
       {9096, 9098, 9001, 9003, 9004, 9005, 9006, 9007, 9008, 9009}},
      {"plain forward", 9010, 3, {}, {9010, 9011, 9012}},
      {"count 0", 9010, 0, {}, {}},
      {"wrap stops before the cart being recorded", 9004, 200, {},
       [] {
         std::vector<int32_t> v;
         for (int32_t x = 9004; x <= 9098; ++x) v.push_back(x);
         v.push_back(9001);
         v.push_back(9002);
         return v;
       }()},
      {"first below the range starts at the range", 1, 3, {}, {9001, 9002, 9003}},
      {"first past the range stays in it", 9501, 3, {}, {9001, 9002, 9003}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Carts store;
    // Every cart is occupied, so each cart counted is also cleared unless it is unreadable.
    store.Fill(1, 9999);
    store.unreadable = c.unreadable;
    AutoEraseCarts(
        c.first, c.count, 9001, 9099, [&](int32_t x) { return store.ReadEmpty(x); },
        [&](int32_t x) { store.Clear(x); });
    EXPECT_EQ(store.cleared, c.cleared);
    for (int32_t t : store.touched) {
      EXPECT_GE(t, 9001);
      EXPECT_LT(t, 9099);
    }
  }
}

// Empty carts count as examined but are not cleared again.
TEST(AutoErase, EmptyCartsCountButStay) {
  Carts store;
  store.Fill(9001, 9099);
  store.occupied[9020] = false;
  store.occupied[9021] = false;
  AutoEraseCarts(9020, 4, 9001, 9099, [&](int32_t x) { return store.ReadEmpty(x); },
                 [&](int32_t x) { store.Clear(x); });
  // Of the four carts examined from 9020, the empty 9020 and 9021 count toward the four but are
  // not cleared again.
  EXPECT_EQ(store.cleared, (std::vector<int32_t>{9022, 9023}));
}

// Cart keys from a damaged or hand-edited feed INI: every one that is not
// a cart (or a start above the end) is named, the first one found.
TEST(RecordingKeys, EachWrongKeyIsNamed) {
  struct Case {
    int32_t index, start, end, last;
    std::string wrong;
  } cases[] = {
      {9000, 9001, 9099, 9050, ""},
      {9000, 9001, 9099, 0, ""},  // nothing recorded yet
      {9000, 1, 9999, 9999, ""},
      {0, 9001, 9099, 9050, "IndexCartNumber 0 is not a cart from 1 to 9999"},
      {-1, 9001, 9099, 9050, "IndexCartNumber -1 is not a cart from 1 to 9999"},
      {9000, 10000, 10010, 9050, "StartCartNumber 10000 is not a cart from 1 to 9999"},
      {9000, 0, 9099, 9050, "StartCartNumber 0 is not a cart from 1 to 9999"},
      {9000, 9001, INT32_MAX, 9050, "EndCartNumber 2147483647 is not a cart from 1 to 9999"},
      {9000, 9001, -1, 9050, "EndCartNumber -1 is not a cart from 1 to 9999"},
      {9000, 9099, 9001, 9050, "StartCartNumber 9099 is above EndCartNumber 9001"},
      {9000, 9001, 9099, INT32_MAX, "LastRecordedCartNumber 2147483647 is not a cart from 1 to 9999"},
      {9000, 9001, 9099, -1, "LastRecordedCartNumber -1 is not a cart from 1 to 9999"},
      {9000, 9001, 9099, 10000, "LastRecordedCartNumber 10000 is not a cart from 1 to 9999"},
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN, "IndexCartNumber -2147483648 is not a cart from 1 to 9999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrong);
    // Keys are checked in the order index, start, end, last; each must be a cart from 1 to 9999
    // and start must not be above end. A last of 0 passes. With all four wrong, as in the
    // INT32_MIN case, only IndexCartNumber is named.
    EXPECT_EQ(WrongRecordingKey(c.index, c.start, c.end, c.last), c.wrong);
  }
}

// The last recorded cart and the cart being recorded, as the start-up
// reads them, against the feed's range 9001 to 9010 with index cart 9000.
TEST(RecordingKeys, RecordedCartsOutsideTheRangeAreNamed) {
  struct Case {
    const char* key;
    int32_t value, none;
    std::string wrong;
  } cases[] = {
      {"CurrentlyRecordingCartNumber", 0, 0, ""},
      {"CurrentlyRecordingCartNumber", 9001, 0, ""},
      {"CurrentlyRecordingCartNumber", 9010, 0, ""},
      {"CurrentlyRecordingCartNumber", 1, 0, "CurrentlyRecordingCartNumber 1 is outside the feed's carts 9001 to 9010"},
      {"CurrentlyRecordingCartNumber", 9011, 0,
       "CurrentlyRecordingCartNumber 9011 is outside the feed's carts 9001 to 9010"},
      {"CurrentlyRecordingCartNumber", 9000, 0, "CurrentlyRecordingCartNumber 9000 is the index cart"},
      {"CurrentlyRecordingCartNumber", 12000, 0, "CurrentlyRecordingCartNumber 12000 is not a cart from 1 to 9999"},
      {"CurrentlyRecordingCartNumber", -1, 0, "CurrentlyRecordingCartNumber -1 is not a cart from 1 to 9999"},
      {"CurrentlyRecordingCartNumber", INT32_MIN, 0,
       "CurrentlyRecordingCartNumber -2147483648 is not a cart from 1 to 9999"},
      // The cart before the range means none recorded yet, as 0 does.
      {"LastRecordedCartNumber", 9000, 9000, ""},
      {"LastRecordedCartNumber", 0, 9000, ""},
      {"LastRecordedCartNumber", 9005, 9000, ""},
      {"LastRecordedCartNumber", 12, 9000, "LastRecordedCartNumber 12 is outside the feed's carts 9001 to 9010"},
      {"LastRecordedCartNumber", 9011, 9000, "LastRecordedCartNumber 9011 is outside the feed's carts 9001 to 9010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
    // A value of 0 or equal to none passes. The index cart is named as such, and a value outside 1
    // to 9999 is reported that way before any range check, as 12000 shows.
    EXPECT_EQ(WrongRecordedCartKey(c.key, c.value, c.none, 9000, 9001, 9010), c.wrong);
  }
}

// Whatever the numbers, the choice of a cart and the clearing ahead look at
// carts 1 to 9999 only, each at most once a pass, without overflow.
TEST(RecordingKeys, LoopsStayInTheCartsThatExist) {
  struct Case {
    int32_t start, end, last, first, count;
  } cases[] = {
      {9001, INT32_MAX, 9050, 9051, INT32_MAX}, {INT32_MIN, 9099, INT32_MAX, INT32_MIN, 10},
      {9001, 9099, INT32_MAX, INT32_MAX, 10},   {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX},
      {0, 10000, -1, 0, 20000},                 {9099, 9001, 9050, 9051, 10},
      {1, 9999, 9999, 10000, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " " << c.end << " " << c.last << " " << c.first);
    Carts store;
    store.Fill(1, 9999);
    int32_t last = c.last;
    NextRecordCart(c.start, c.end, last, [&](int32_t x) { return store.Empty(x); },
                   [&](int32_t x) { return store.Clear(x); });
    AutoEraseCarts(c.first, c.count, c.start, c.end, [&](int32_t x) { return store.ReadEmpty(x); },
                   [&](int32_t x) { store.Clear(x); });
    // Across both calls, at most six passes over all 9999 carts are allowed, whatever the extreme
    // numbers.
    EXPECT_LE(store.touched.size(), 6u * 9999);
    for (int32_t t : store.touched) {
      EXPECT_GE(t, 1);
      EXPECT_LE(t, 9999);
    }
  }
}

}  // namespace
