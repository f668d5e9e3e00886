/*
 * Gives local time as a single moment (date serial × 86400 + seconds since midnight), read from
 * the system clock or from a test clock. The test clock is set once from NEWSRIG_TEST_CLOCK, or
 * later by the test functions. Now splits the moment into calendar fields, and the date serial
 * converters count days from 1970 and add 25569.
 */
#include "clock.h"

#include <sys/time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace plat {

namespace {

// When active, MomentNow returns base, plus the steady-clock time elapsed since `since` while
// running.
struct TestClock {
  bool active = false;
  bool running = false;
  double base = 0;  // fixed moment: date serial * 86400 + seconds
  std::chrono::steady_clock::time_point since;
};

TestClock& Clock() {
  // Built once, on first use, so a later change to the environment is not seen. Fewer than six
  // parsed fields leave the clock inactive.
  static TestClock c = [] {
    TestClock t;
    // "YYYY-MM-DD hh:mm:ss" (or with "T"): a running clock from that moment.
    if (const char* e = std::getenv("NEWSRIG_TEST_CLOCK"); e && *e) {
      int y, mo, d, h, mi, s;
      // "%*[ T]" skips one or more spaces or 'T's between the date and the time.
      if (std::sscanf(e, "%d-%d-%d%*[ T]%d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6) {
        t.active = true;
        t.running = true;
        t.base = DateSerial(y, mo, d) * 86400.0 + h * 3600 + mi * 60 + s;
        t.since = std::chrono::steady_clock::now();
      }
    }
    return t;
  }();
  return c;
}

// Days from 1970-01-01 of a civil date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts years from March so that the leap day falls at the end. Example: 1970-01-01 gives
  // y=1969, era=4, yoe=369, doy=306, doe=135080, and 584388+135080−719468 = 0.
  y -= m <= 2;
  // Floor division, so negative years fall into the right 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int32_t& y, int32_t& m, int32_t& d) {
  // Shifts the epoch to 0000-03-01, the inverse of DaysFromCivil.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int32_t>(yoe + era * 400 + (m <= 2));
}

constexpr int64_t kSerialOf1970 = 25569;  // date serial of 1 Jan 1970

// Serial days * 86400 + seconds since midnight, local time.
double MomentNow() {
  TestClock& c = Clock();
  if (c.active) {
    double m = c.base;
    if (c.running)
      m += std::chrono::duration<double>(std::chrono::steady_clock::now() - c.since).count();
    return m;
  }
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  time_t t = tv.tv_sec;
  struct tm lt;
  ::localtime_r(&t, &lt);
  int32_t serial = DateSerial(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
  double secs = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec + tv.tv_usec / 1e6;
  return serial * 86400.0 + secs;
}

}  // namespace

int32_t DateSerial(int32_t year, int32_t month, int32_t day) {
  return static_cast<int32_t>(DaysFromCivil(year, month, day) + kSerialOf1970);
}

void DateFromSerial(int32_t serial, int32_t& year, int32_t& month, int32_t& day) {
  CivilFromDays(static_cast<int64_t>(serial) - kSerialOf1970, year, month, day);
}

LocalTime Now() {
  double m = MomentNow();
  LocalTime t;
  double days = std::floor(m / 86400.0);
  t.dateSerial = static_cast<int32_t>(days);
  t.seconds = m - days * 86400.0;
  if (t.seconds < 0) t.seconds = 0;
  DateFromSerial(t.dateSerial, t.year, t.month, t.day);
  // Example: seconds 3723.5 gives ms 3723500, so 01:02:03 and 500 ms.
  auto ms = static_cast<int64_t>(std::floor(t.seconds * 1000.0));
  t.hour = static_cast<int32_t>(ms / 3600000);
  t.minute = static_cast<int32_t>(ms / 60000 % 60);
  t.second = static_cast<int32_t>(ms / 1000 % 60);
  t.millisecond = static_cast<int32_t>(ms % 1000);
  return t;
}

int32_t DateSerialToday() { return Now().dateSerial; }
double TimerSeconds() { return Now().seconds; }

std::string ShortDate(int32_t serial) {
  int32_t y, m, d;
  DateFromSerial(serial, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, m, y);
  return buf;
}

std::string TimeText(double secs) {
  // Hours do not wrap: 90000 gives "25:00:00".
  auto s = static_cast<int64_t>(std::floor(secs));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(s / 3600),
                static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  return buf;
}

void SetClockForTests(int32_t dateSerial, double secondsSinceMidnight, bool running) {
  TestClock& c = Clock();
  c.active = true;
  c.running = running;
  c.base = dateSerial * 86400.0 + secondsSinceMidnight;
  // Resetting `since` makes a running clock go on from the new moment.
  c.since = std::chrono::steady_clock::now();
}

void AdvanceClockForTests(double seconds) {
  TestClock& c = Clock();
  // Does nothing while the real clock is in use. Moving base works for both a running and a
  // stopped test clock.
  if (!c.active) return;
  c.base += seconds;
}

// Goes back to the real clock; the environment variable is not read again.
void ResetClockForTests() { Clock() = TestClock{}; }

}  // namespace plat
