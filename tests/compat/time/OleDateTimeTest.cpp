/*
 * Checks COleDateTime, a double counting days from 1899-12-30 with a valid, null or invalid
 * status, and COleDateTimeSpan, a day count with the same three statuses. It also checks the
 * helpers that convert serials to and from calendar parts. For a negative serial the whole part
 * picks the day and the fraction runs forward from that day's midnight. For that reason
 * _AfxDoubleFromDate and _AfxDateFromDouble map serials to and from a linear scale used for
 * comparison and span arithmetic. Years 100 to 9999 are in range; values outside it and failed
 * input become invalid, and null outranks invalid in arithmetic.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "TestKit.h"
#include "compat/time/COleDateTime.h"
#include "compat/time/COleDateTimeSpan.h"
#include "compat/strings/CString.h"

namespace {

// One second as a fraction of a day.
constexpr double kSecond = 1.0 / 86400.0;

using testkit::UseZone;

// Uses the default format; a value that is out of range or not valid gives "".
std::string Text(const COleDateTime& dt) { return static_cast<const char*>(dt.Format()); }

// Builds an in-range date whose status is forced, so that null and invalid operands can be made.
COleDateTime WithStatus(double value, COleDateTime::DateTimeStatus status) {
  COleDateTime dt(value);
  dt.SetStatus(status);
  return dt;
}

}  // namespace

// Both directions of the calendar conversion, for every day of the range, against the
// standard library's civil calendar; each day gets a different time of day so that the
// forward-counted fractions of negative day counts are covered too.
TEST(OleDateTime, EveryDayFrom100To9999ConvertsBothWaysLikeChrono) {
  using namespace std::chrono;
  // Serial 0 is 1899-12-30, so each day's serial is its distance in days from origin.
  const sys_days origin = year{1899} / December / 30;
  const sys_days last = year{9999} / December / 31;
  long count = 0;
  for (sys_days day = year{100} / January / 1; day <= last; day += days{1}, ++count) {
    const year_month_day ymd{day};
    const long serial = (day - origin).count();
    const int y = int(ymd.year()), m = int(unsigned(ymd.month())), d = int(unsigned(ymd.day()));
    // Spreads times across days: serial * 7919 seconds modulo 86400, made non-negative. Serial 1
    // gets 7919 s = 02:11:59, and serial -1 gets -7919 + 86400 = 78481 s = 21:48:01.
    const int secs = int(((serial * 7919) % 86400 + 86400) % 86400);
    const int hh = secs / 3600, mm = secs / 60 % 60, ss = secs % 60;

    DATE dt = 0;
    // ASSERT stops at the first failing day instead of reporting millions of failures.
    ASSERT_TRUE(_AfxOleDateFromTm(WORD(y), WORD(m), WORD(d), WORD(hh), WORD(mm), WORD(ss), dt)) << y << '-' << m << '-' << d;
    // For a negative serial the time of day is subtracted. Serial -1 at 21:48:01 is about -1.908,
    // so truncating toward zero still yields the day, and the absolute fraction yields the time.
    ASSERT_EQ(std::trunc(dt), double(serial)) << y << '-' << m << '-' << d;
    ASSERT_NEAR(std::fabs(dt - std::trunc(dt)), secs / 86400.0, 1e-9) << y << '-' << m << '-' << d;

    struct tm t;
    ASSERT_TRUE(_AfxTmFromOleDate(dt, t)) << serial;
    // These helpers use the full year, months and days of the year counted from 1, and weekday 1
    // for Sunday, which the chrono encoding + 1 matches.
    ASSERT_EQ(t.tm_year, y) << serial;
    ASSERT_EQ(t.tm_mon, m) << serial;
    ASSERT_EQ(t.tm_mday, d) << serial;
    ASSERT_EQ(t.tm_hour, hh) << serial;
    ASSERT_EQ(t.tm_min, mm) << serial;
    ASSERT_EQ(t.tm_sec, ss) << serial;
    ASSERT_EQ(t.tm_wday, int(weekday{day}.c_encoding()) + 1) << serial;
    ASSERT_EQ(t.tm_yday, int((day - sys_days{ymd.year() / January / 1}).count()) + 1) << serial;
  }
  // Serials run from -657434 (100-01-01) through 0 to 2958465 (9999-12-31), so every one is
  // counted.
  EXPECT_EQ(count, 2958465L + 657434L + 1L);
}

// Formatting rounds to the nearest second, and rounding can carry into the next day.
// 45418.99999999 is under a millisecond before midnight and prints as 2024-05-07 00:00:00.
TEST(OleDateTime, FormatsRoundingToTheNearestSecond) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "1899-12-30 00:00:00"},
      {2.0, "1900-01-01 00:00:00"},
      {25569.0, "1970-01-01 00:00:00"},
      {45418.5, "2024-05-06 12:00:00"},
      {45418.99999999, "2024-05-07 00:00:00"},
      {45418.5 + 0.49 * kSecond, "2024-05-06 12:00:00"},
      {45418.5 + 0.51 * kSecond, "2024-05-06 12:00:01"},
      {45418.5 - 0.49 * kSecond, "2024-05-06 12:00:00"},
      {45418.5 - 0.51 * kSecond, "2024-05-06 11:59:59"},
      // Negative counts: the fraction runs forward from the day's midnight.
      {-1.25, "1899-12-29 06:00:00"},
      {-1.5, "1899-12-29 12:00:00"},
      {-0.25, "1899-12-30 06:00:00"},
      {-1.25 - 0.49 * kSecond, "1899-12-29 06:00:00"},
      {-1.25 - 0.51 * kSecond, "1899-12-29 06:00:01"},
      // Rounding up past the end of a negative day gives the next midnight.
      {-1.99999999, "1899-12-30 00:00:00"},
      {-0.99999999, "1899-12-31 00:00:00"},
      {-2.99999999, "1899-12-29 00:00:00"},
      {-1.00000001, "1899-12-29 00:00:00"},
      // Every moment of the first and last day is in range.
      {-657434.0, "100-01-01 00:00:00"},
      {-657434.5, "100-01-01 12:00:00"},
      {2958465.0, "9999-12-31 00:00:00"},
      {2958465.5, "9999-12-31 12:00:00"},
      {2958465.99999, "9999-12-31 23:59:59"},
      // Out of range, or rounding into year 10000: no text.
      {2958465.99999999, ""},
      {2958466.0, ""},
      {-657435.0, ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
      {std::numeric_limits<double>::infinity(), ""},
  };
  // For negative serials a more negative value is later in the day: -1.25 - 0.51 s is 06:00:00.51
  // and rounds to 06:00:01. -0.99999999 truncates to day 0 with fraction 0.99999999, so it rounds
  // to midnight of 1899-12-31. 2958465.99999 is 86399.136 s into the day and prints 23:59:59,
  // while 2958465.99999999 rounds into year 10000 and gives "".
  for (const auto& c : cases) EXPECT_EQ(Text(COleDateTime(c.value)), c.text) << c.value;
}

TEST(OleDateTime, NegativeDatesCompareAndShiftOnTheLinearScale) {
  // -1.25 is day -1 plus a forward 0.25, so its linear value is -1 + 0.25 = -0.75.
  // _AfxDateFromDouble reverses this, and 2.5 passes through unchanged.
  EXPECT_EQ(_AfxDoubleFromDate(-1.25), -0.75);
  EXPECT_EQ(_AfxDateFromDouble(-0.75), -1.25);
  EXPECT_EQ(_AfxDoubleFromDate(-1.5), -0.5);
  EXPECT_EQ(_AfxDateFromDouble(-0.5), -1.5);
  EXPECT_EQ(_AfxDoubleFromDate(2.5), 2.5);

  const COleDateTime noon29(-1.5), midnight29(-1.0), origin(0.0);
  // Comparisons use the linear value: noon on the 29th, linear -0.5, is after that day's midnight,
  // -1.0, and before 0.
  EXPECT_TRUE(noon29 > midnight29);
  EXPECT_TRUE(noon29 < origin);
  EXPECT_TRUE(midnight29 <= noon29 && origin >= noon29);
  // -0.25 and 0.25 are the same moment.
  const COleDateTime a(-0.25), b(0.25);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(a > b);
  EXPECT_TRUE(a <= b && a >= b);

  // Span arithmetic also runs on the linear scale. -1.25 is -0.75; adding 0.5 gives -0.25, which
  // is 18:00 on day -1, 1899-12-29.
  EXPECT_EQ(Text(COleDateTime(-1.25) + COleDateTimeSpan(0.5)), "1899-12-29 18:00:00");
  EXPECT_EQ(Text(COleDateTime(-1.25) + COleDateTimeSpan(1.0)), "1899-12-30 06:00:00");
  EXPECT_EQ(Text(COleDateTime(0.25) - COleDateTimeSpan(0.5)), "1899-12-29 18:00:00");
  // -3.5 is linear -2.5, and subtracting 1.25 gives -3.75, which is 06:00 on day -4, 1899-12-26.
  EXPECT_EQ(Text(COleDateTime(-3.5) - COleDateTimeSpan(1.25)), "1899-12-26 06:00:00");
  // A date difference is linear too: 0.25 - (-0.75) = 1.0 and -0.5 - (-0.75) = 0.25.
  EXPECT_DOUBLE_EQ((COleDateTime(0.25) - COleDateTime(-1.25)).m_span, 1.0);
  EXPECT_DOUBLE_EQ((COleDateTime(-1.5) - COleDateTime(-1.25)).m_span, 0.25);
}

// Only real calendar dates in years 100 to 9999 with times from 00:00:00 to 23:59:59 are accepted.
// 1900 is not a leap year under the century rule, while 2000 and 2024 are.
TEST(OleDateTime, SetDateTimeAcceptsOnlyCalendarTimesInRange) {
  struct Case {
    int y, mo, d, h, mi, s;
    bool ok;
    double value;  // when ok
  } cases[] = {
      {2024, 5, 6, 12, 0, 0, true, 45418.5},
      {1899, 12, 30, 0, 0, 0, true, 0.0},
      {1899, 12, 29, 6, 0, 0, true, -1.25},
      {1900, 1, 1, 0, 0, 0, true, 2.0},
      {100, 1, 1, 0, 0, 0, true, -657434.0},
      {9999, 12, 31, 0, 0, 0, true, 2958465.0},
      {2024, 2, 29, 0, 0, 0, true, 45351.0},
      {2000, 2, 29, 0, 0, 0, true, 36585.0},
      {99, 12, 31, 23, 59, 59, false, 0},  // years 0..99 lie outside the range
      {24, 5, 6, 0, 0, 0, false, 0},
      {0, 1, 1, 0, 0, 0, false, 0},
      {10000, 1, 1, 0, 0, 0, false, 0},
      {2023, 2, 29, 0, 0, 0, false, 0},
      {1900, 2, 29, 0, 0, 0, false, 0},
      {2024, 4, 31, 0, 0, 0, false, 0},
      {2024, 0, 1, 0, 0, 0, false, 0},
      {2024, 13, 1, 0, 0, 0, false, 0},
      {2024, 1, 0, 0, 0, 0, false, 0},
      {2024, 1, 32, 0, 0, 0, false, 0},
      {2024, 1, 1, 24, 0, 0, false, 0},
      {2024, 1, 1, 0, 60, 0, false, 0},
      {2024, 1, 1, 0, 0, 60, false, 0},
      {-1, 1, 1, 0, 0, 0, false, 0},
      // Parts that do not fit 16 bits fail instead of wrapping to 1 o'clock or January.
      {2024, 1, 1, 65537, 0, 0, false, 0},
      {2024, -65535, 1, 0, 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    COleDateTime dt(123.0);
    // A rejected call returns invalid and sets the status, but m_dt keeps its old value.
    const int status = dt.SetDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
    const std::string what = std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d) + " " +
                             std::to_string(c.h) + ":" + std::to_string(c.mi) + ":" + std::to_string(c.s);
    if (c.ok) {
      EXPECT_EQ(status, COleDateTime::valid) << what;
      EXPECT_EQ(dt.m_dt, c.value) << what;
    } else {
      EXPECT_EQ(status, COleDateTime::invalid) << what;
      EXPECT_EQ(dt.GetStatus(), COleDateTime::invalid) << what;
      EXPECT_EQ(dt.m_dt, 123.0) << what;  // the old value stays
    }
  }
}

TEST(OleDateTime, GettersAndSystemTime) {
  const COleDateTime dt(45418.5);  // Monday 2024-05-06 12:00
  EXPECT_EQ(dt.GetYear(), 2024);
  EXPECT_EQ(dt.GetMonth(), 5);
  EXPECT_EQ(dt.GetDay(), 6);
  EXPECT_EQ(dt.GetHour(), 12);
  EXPECT_EQ(dt.GetMinute(), 0);
  EXPECT_EQ(dt.GetSecond(), 0);
  // GetDayOfWeek counts from 1 for Sunday, so Monday is 2, while the SYSTEMTIME below counts from
  // 0 and gives 1. Day 127 is 31 + 29 + 31 + 30 + 6.
  EXPECT_EQ(dt.GetDayOfWeek(), 2);
  EXPECT_EQ(dt.GetDayOfYear(), 127);
  SYSTEMTIME st;
  ASSERT_TRUE(dt.GetAsSystemTime(st));
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 5);
  EXPECT_EQ(st.wDayOfWeek, 1);
  EXPECT_EQ(st.wDay, 6);
  EXPECT_EQ(st.wHour, 12);
  EXPECT_EQ(st.wMilliseconds, 0);

  // A null or invalid status, or a valid status outside the range, makes every getter return -1,
  // the record conversion fail and Format give "".
  for (const COleDateTime& bad : {WithStatus(45418.5, COleDateTime::null), WithStatus(45418.5, COleDateTime::invalid),
                                  COleDateTime(3e6)}) {
    EXPECT_EQ(bad.GetYear(), -1);
    EXPECT_EQ(bad.GetMonth(), -1);
    EXPECT_EQ(bad.GetDay(), -1);
    EXPECT_EQ(bad.GetHour(), -1);
    EXPECT_EQ(bad.GetMinute(), -1);
    EXPECT_EQ(bad.GetSecond(), -1);
    EXPECT_EQ(bad.GetDayOfWeek(), -1);
    EXPECT_EQ(bad.GetDayOfYear(), -1);
    EXPECT_FALSE(bad.GetAsSystemTime(st));
    EXPECT_EQ(Text(bad), "");
  }
}

// Accepted text is year, month and day separated by '-', '/' or '.', optionally followed by hour,
// minute and second separated by ':' or '-'. Spaces and a leading '+' are allowed, and the seconds
// or the whole time may be omitted.
TEST(OleDateTime, ParsesTheTextFormsAndRejectsTheRest) {
  struct Case {
    const char* text;
    const char* result;  // null: the parse fails
  } cases[] = {
      {"2024-05-06 12:34:56", "2024-05-06 12:34:56"},
      {"2024/5/6 7:8:9", "2024-05-06 07:08:09"},
      {"2024.05.06 12-34-56", "2024-05-06 12:34:56"},
      {"  2024 - 05 - 06   12 : 34 : 56  ", "2024-05-06 12:34:56"},
      {"+2024-05-06 +1:2:3", "2024-05-06 01:02:03"},
      {"2024-05-06", "2024-05-06 00:00:00"},
      {"2024-05-06 12:34", "2024-05-06 12:34:00"},
      {"2024-05-06T12:34:56", "2024-05-06 00:00:00"},  // "T12" is no integer: the time stays 0
      {"2024-02-29 00:00:00", "2024-02-29 00:00:00"},
      {"0100-01-01 00:00:00", "100-01-01 00:00:00"},
      {"9999-12-31 23:59:59", "9999-12-31 23:59:59"},
      {"2023-02-29 00:00:00", nullptr},
      {"2024-13-01 00:00:00", nullptr},
      {"2024-01-01 24:00:00", nullptr},
      {"2024-01-01 00:00:60", nullptr},
      {"24-05-06", nullptr},  // a two-digit year is year 24: out of range
      {"0099-12-31 23:59:59", nullptr},
      {"12:34:56", nullptr},
      {"-2024-05-06", nullptr},
      {"2024-05-06 -1:00:00", nullptr},
      {"2024-05-06 65537:00:00", nullptr},
      {"2024-05-06 99999999999999999999:00:00", nullptr},
      {"99999999999999999999-05-06", nullptr},
      {"2024", nullptr},
      {"", nullptr},
      {"May 6, 2024", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const char* label = c.text ? c.text : "(null)";
    COleDateTime dt(45418.5);
    // A null pointer is handled as a failed parse.
    const bool ok = dt.ParseDateTime(c.text);
    if (c.result) {
      EXPECT_TRUE(ok) << label;
      EXPECT_EQ(dt.GetStatus(), COleDateTime::valid) << label;
      EXPECT_EQ(Text(dt), c.result) << label;
    } else {
      EXPECT_FALSE(ok) << label;
      // On any failure, including negative or too-large numbers, the status becomes invalid and
      // the old value, 45418.5, stays.
      EXPECT_EQ(dt.GetStatus(), COleDateTime::invalid) << label;
      EXPECT_EQ(dt.m_dt, 45418.5) << label;
    }
  }
}

// Format takes strftime-style codes: -1.25 is Friday 1899-12-29, day 363 of a 365-day year. The
// format string may hold up to 127 characters; at 128, or when it is empty or null, the result is
// "".
TEST(OleDateTime, FormatTextsAndLimits) {
  const COleDateTime dt(45418.5);
  EXPECT_EQ(static_cast<const char*>(dt.Format("%A %d %B %Y, day %j, %H.%M")), std::string("Monday 06 May 2024, day 127, 12.00"));
  EXPECT_EQ(static_cast<const char*>(COleDateTime(-1.25).Format("%a %j")), std::string("Fri 363"));
  const std::string fits(127, 'x'), tooLong(128, 'x');
  EXPECT_EQ(static_cast<const char*>(dt.Format(fits.c_str())), fits);
  EXPECT_EQ(static_cast<const char*>(dt.Format(tooLong.c_str())), std::string());
  EXPECT_EQ(static_cast<const char*>(dt.Format("")), std::string());
  EXPECT_EQ(static_cast<const char*>(dt.Format(nullptr)), std::string());
}

// If either side is null the result is null, even against an invalid side. Otherwise an invalid
// side gives invalid with m_dt set to 0, and two valid sides give the shifted date.
TEST(OleDateTime, ArithmeticStatusRules) {
  using S = COleDateTimeSpan;
  struct Case {
    COleDateTime::DateTimeStatus date;
    S::DateTimeSpanStatus span;
    COleDateTime::DateTimeStatus result;
  } cases[] = {
      {COleDateTime::valid, S::valid, COleDateTime::valid},
      {COleDateTime::null, S::valid, COleDateTime::null},
      {COleDateTime::valid, S::null, COleDateTime::null},
      {COleDateTime::null, S::invalid, COleDateTime::null},
      {COleDateTime::invalid, S::null, COleDateTime::null},
      {COleDateTime::invalid, S::valid, COleDateTime::invalid},
      {COleDateTime::valid, S::invalid, COleDateTime::invalid},
  };
  for (const auto& c : cases) {
    const COleDateTime date = WithStatus(45418.5, c.date);
    S span(1.0);
    span.SetStatus(c.span);
    const COleDateTime sum = date + span, difference = date - span;
    EXPECT_EQ(sum.GetStatus(), c.result) << c.date << "/" << c.span;
    EXPECT_EQ(difference.GetStatus(), c.result) << c.date << "/" << c.span;
    if (c.result == COleDateTime::invalid) {
      EXPECT_EQ(sum.m_dt, 0.0);
    }
    if (c.result == COleDateTime::valid) {
      EXPECT_EQ(Text(sum), "2024-05-07 12:00:00");
      EXPECT_EQ(Text(difference), "2024-05-05 12:00:00");
    }
  }

  // Leaving the range makes the result invalid (the value is kept), and it has no text.
  const COleDateTime beyond = COleDateTime(2958465.0) + COleDateTimeSpan(1.0);
  EXPECT_EQ(beyond.GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(beyond.m_dt, 2958466.0);
  EXPECT_EQ(Text(beyond), "");
  // Going half a day below 100-01-01 is invalid too, while moving half a day into 9999-12-31 stays
  // in range.
  EXPECT_EQ((COleDateTime(-657434.0) - COleDateTimeSpan(0.5)).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(Text(COleDateTime(2958465.0) + COleDateTimeSpan(0.5)), "9999-12-31 12:00:00");

  // Subtracting two dates follows the same rule: null wins, and an invalid side gives an invalid
  // span of 0.
  EXPECT_EQ((WithStatus(1.0, COleDateTime::null) - COleDateTime(0.0)).GetStatus(), COleDateTimeSpan::null);
  const COleDateTimeSpan bad = COleDateTime(1.0) - WithStatus(0.0, COleDateTime::invalid);
  EXPECT_EQ(bad.GetStatus(), COleDateTimeSpan::invalid);
  EXPECT_EQ(bad.m_span, 0.0);

  COleDateTime out(3e6);
  // CheckRange returns false and marks the value invalid when it lies outside the range.
  EXPECT_FALSE(out.CheckRange());
  EXPECT_EQ(out.GetStatus(), COleDateTime::invalid);
  COleDateTime stays = WithStatus(1.0, COleDateTime::invalid);
  stays.CheckRange();
  EXPECT_EQ(stays.GetStatus(), COleDateTime::invalid);  // never set valid
}

TEST(OleDateTime, TimeTIsTakenAsLocalTime) {
  struct Case {
    const char* zone;
    time_t t;
    const char* text;  // null: invalid
  } cases[] = {
      {"UTC0", 1712400000, "2024-04-06 10:40:00"},
      {"CET-1", 1712400000, "2024-04-06 11:40:00"},
      {"NST+3:30", 1712400000, "2024-04-06 07:10:00"},
      {"UTC0", 0, "1970-01-01 00:00:00"},
      {"UTC0", -86401, "1969-12-30 23:59:59"},
      {"UTC0", 253402300799, "9999-12-31 23:59:59"},
      {"UTC0", 253402300800, nullptr},  // year 10000
      {"UTC0", std::numeric_limits<time_t>::max(), nullptr},
  };
  for (const auto& c : cases) {
    UseZone(c.zone);
    COleDateTime dt(7.0);
    dt = c.t;
    if (c.text) {
      EXPECT_EQ(dt.GetStatus(), COleDateTime::valid) << c.zone << " " << c.t;
      EXPECT_EQ(Text(dt), c.text) << c.zone << " " << c.t;
    } else {
      EXPECT_EQ(dt.GetStatus(), COleDateTime::invalid) << c.t;
      EXPECT_EQ(dt.m_dt, 7.0) << c.t;
    }
  }

  UseZone("CET-1");
  const time_t before = time(nullptr);
  const COleDateTime now = COleDateTime::GetCurrentTime();
  const time_t after = time(nullptr);
  EXPECT_EQ(now.GetStatus(), COleDateTime::valid);
  // The current time must fall between the two time() readings taken around it, each converted the
  // same way.
  EXPECT_TRUE(COleDateTime(before) <= now && now <= COleDateTime(after));
}

TEST(OleDateTimeSpan, PartsAndGetters) {
  COleDateTimeSpan span;
  // SetDateTimeSpan takes days, hours, minutes and seconds, and m_span is their sum in days. The
  // getters read only the time of day inside the span, so whole days drop out.
  span.SetDateTimeSpan(1, 2, 3, 4);
  EXPECT_EQ(span.m_span, 3 / 1440.0 + (1 + 2 / 24.0) + 4 / 86400.0);
  EXPECT_EQ(span.GetStatus(), COleDateTimeSpan::valid);
  EXPECT_EQ(span.GetHours(), 2);
  EXPECT_EQ(span.GetMinutes(), 3);
  EXPECT_EQ(span.GetSeconds(), 4);

  struct Case {
    double span;
    int hours, minutes, seconds;
  } cases[] = {
      {0.25, 6, 0, 0},
      {1.5 / 24, 1, 30, 0},
      {(3600 + 2 * 60 + 3) / 86400.0, 1, 2, 3},
      {2.0 - 1e-12, 0, 0, 0},
      {(59 * 60 + 59.4) / 86400.0, 0, 59, 59},
      // The three parts come from one rounding, so they never disagree (not 1:59:59).
      {(59 * 60 + 59.7) / 86400.0, 1, 0, 0},
      {(119.9997) / 86400.0, 0, 2, 0},
      {1.0 + (23 * 3600 + 59 * 60 + 59.6) / 86400.0, 0, 0, 0},
      // A negative span reads as the negation of the positive one.
      {-0.25, -6, 0, 0},
      {-1.5 / 24, -1, -30, 0},
      {-(3600 + 2 * 60 + 3) / 86400.0, -1, -2, -3},
      {-30.0 / 86400.0, 0, 0, -30},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0},
  };
  // The parts come from the span rounded to the nearest second. 59:59.7 rounds to 3600 s and reads
  // 1:00:00; one day plus 23:59:59.6 rounds to two days, so all parts are 0. A negative span gives
  // each part the sign, so -1:02:03 reads -1, -2, -3, and NaN reads as zeros.
  for (const auto& c : cases) {
    const COleDateTimeSpan s(c.span);
    EXPECT_EQ(s.GetHours(), c.hours) << c.span;
    EXPECT_EQ(s.GetMinutes(), c.minutes) << c.span;
    EXPECT_EQ(s.GetSeconds(), c.seconds) << c.span;
  }

  // A difference of two dates carries rounding noise; it still reads as 1:30:00.
  const COleDateTimeSpan diff = COleDateTime(2024, 5, 6, 12, 0, 0) - COleDateTime(2024, 5, 6, 10, 30, 0);
  EXPECT_EQ(diff.GetHours(), 1);
  EXPECT_EQ(diff.GetMinutes(), 30);
  EXPECT_EQ(diff.GetSeconds(), 0);
}

TEST(OleDateTimeSpan, ArithmeticRangeAndStatus) {
  // Spans add and subtract as plain day counts. A result of 3615897 days is valid; one day more,
  // or one day below -3615897, is invalid.
  EXPECT_EQ((COleDateTimeSpan(1.5) + COleDateTimeSpan(0.25)).m_span, 1.75);
  EXPECT_EQ((COleDateTimeSpan(1.5) - COleDateTimeSpan(2.0)).m_span, -0.5);
  EXPECT_EQ((COleDateTimeSpan(3615897.0) + COleDateTimeSpan(0.0)).GetStatus(), COleDateTimeSpan::valid);
  EXPECT_EQ((COleDateTimeSpan(3615897.0) + COleDateTimeSpan(1.0)).GetStatus(), COleDateTimeSpan::invalid);
  EXPECT_EQ((COleDateTimeSpan(-3615897.0) - COleDateTimeSpan(1.0)).GetStatus(), COleDateTimeSpan::invalid);

  COleDateTimeSpan null, invalid;
  null.SetStatus(COleDateTimeSpan::null);
  invalid.SetStatus(COleDateTimeSpan::invalid);
  // As with dates, null wins over invalid, and invalid plus a valid span stays invalid.
  EXPECT_EQ((null + invalid).GetStatus(), COleDateTimeSpan::null);
  EXPECT_EQ((invalid - null).GetStatus(), COleDateTimeSpan::null);
  EXPECT_EQ((invalid + COleDateTimeSpan(1.0)).GetStatus(), COleDateTimeSpan::invalid);

  // Copying keeps the status, while assigning a double makes it valid again.
  COleDateTimeSpan assigned = invalid;
  EXPECT_EQ(assigned.GetStatus(), COleDateTimeSpan::invalid);
  assigned = 2.0;
  EXPECT_EQ(assigned.GetStatus(), COleDateTimeSpan::valid);
  COleDateTimeSpan big(4e6);
  // CheckRange returns false for a 4e6-day span and marks it invalid.
  EXPECT_FALSE(big.CheckRange());
  EXPECT_EQ(big.GetStatus(), COleDateTimeSpan::invalid);
}
