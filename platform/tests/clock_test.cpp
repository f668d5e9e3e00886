/*
 * Checks the clock helpers against fixed dates and times. Dates are serial day numbers with day 0
 * at 30 December 1899, and days before it count back into negatives. Short dates are written
 * day/month/year, and time-of-day text is built from seconds since midnight. A test clock can be
 * set, advanced, left running and then reset to the real clock; each test that sets it also resets
 * it.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "clock.h"

using namespace plat;

// 1 March 1900 is 2 + 31 + 28 = 61, so 1900 counts as no leap year.
TEST(Clock, DateSerialTable) {
  struct Case {
    int32_t y, m, d, serial;
    const char* shortDate;
  } cases[] = {
      {1899, 12, 30, 0, "30/12/1899"},   {1899, 12, 31, 1, "31/12/1899"},
      {1900, 1, 1, 2, "01/01/1900"},     {1900, 3, 1, 61, "01/03/1900"},
      {2000, 1, 1, 36526, "01/01/2000"}, {2000, 2, 29, 36585, "29/02/2000"},
      {1970, 1, 1, 25569, "01/01/1970"}, {2026, 12, 16, 46372, "16/12/2026"},
      {1899, 12, 29, -1, "29/12/1899"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateSerial(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    int32_t y, m, d;
    DateFromSerial(c.serial, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    EXPECT_EQ(ShortDate(c.serial), c.shortDate);
  }
}

TEST(Clock, TimeText) {
  EXPECT_EQ(TimeText(0), "00:00:00");
  // Fractions of a second are dropped: 3725.9 is 1 h, 2 min and 5 s.
  EXPECT_EQ(TimeText(3725.9), "01:02:05");
  EXPECT_EQ(TimeText(86399.99), "23:59:59");
}

TEST(Clock, TestClockFixedAdvancedAndReset) {
  // Half a second before midnight, so the one second added below moves into the next year. The
  // timer then restarts from midnight at 0.5.
  SetClockForTests(DateSerial(2026, 12, 31), 86399.5);
  LocalTime t = Now();
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 31);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 59);
  EXPECT_EQ(t.millisecond, 500);
  EXPECT_DOUBLE_EQ(TimerSeconds(), 86399.5);
  AdvanceClockForTests(1.0);
  t = Now();
  EXPECT_EQ(t.year, 2027);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(DateSerialToday(), DateSerial(2027, 1, 1));
  EXPECT_DOUBLE_EQ(TimerSeconds(), 0.5);

  ResetClockForTests();
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  // The real clock: today's local date (the day may turn between readings).
  const int32_t today = DateSerial(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
  // The day may turn between reading the real clock here and in DateSerialToday, so the next day
  // is allowed too.
  EXPECT_GE(DateSerialToday(), today);
  EXPECT_LE(DateSerialToday(), today + 1);
}

TEST(Clock, RunningTestClockMovesOn) {
  SetClockForTests(DateSerial(2026, 1, 1), 100, true);
  double a = TimerSeconds();
  EXPECT_GE(a, 100);
  double b;
  // The third argument set the clock running, so spinning here must see it rise.
  do b = TimerSeconds(); while (b == a);
  EXPECT_GT(b, a);
  ResetClockForTests();
}
