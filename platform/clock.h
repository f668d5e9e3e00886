// Local time as the programs read it: the date serial (whole days since
// 30 December 1899), the timer (seconds since midnight) and the short date
// text. Every reading of the clock goes through here, so tests can fix or
// shift it (SetClockForTests, or NEWSRIG_TEST_CLOCK for a child program).
#pragma once
#include <cstdint>
#include <string>

namespace plat {

struct LocalTime {
  int32_t year = 1899, month = 12, day = 30;
  int32_t hour = 0, minute = 0, second = 0, millisecond = 0;
  int32_t dateSerial = 0;  // days since 30 Dec 1899
  double seconds = 0;      // seconds since midnight, with fraction
};

// Now, in local time (or the test clock).
LocalTime Now();
// Today's date serial.
int32_t DateSerialToday();
// Seconds since midnight with their fraction (the system timer).
double TimerSeconds();

// Date serial of a calendar day, and back.
int32_t DateSerial(int32_t year, int32_t month, int32_t day);
void DateFromSerial(int32_t serial, int32_t& year, int32_t& month, int32_t& day);

// The short date format, fixed as "dd/mm/yyyy".
std::string ShortDate(int32_t serial);
// "hh:mm:ss" of seconds since midnight.
std::string TimeText(double secondsSinceMidnight);

// Test clock: from this call on, the clock reads the given moment; with
// `running` it goes on from there at real speed, otherwise it stands still
// until AdvanceClockForTests moves it.
void SetClockForTests(int32_t dateSerial, double secondsSinceMidnight, bool running = false);
void AdvanceClockForTests(double seconds);
void ResetClockForTests();

}  // namespace plat
