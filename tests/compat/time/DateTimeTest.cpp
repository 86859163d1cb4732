/*
 * Checks CDateTime, a COleDateTime date value plus a separate millisecond, against fixed cases.
 * Ticks, FILETIME and SYSTEMTIME records, text and the clock fill the date part, while the
 * millisecond is set on its own and carried into whole seconds by millisecond arithmetic.
 * Comparison uses the second first and the millisecond after, and differences between two
 * timestamps ignore the millisecond. Several cases set a time zone with UseZone before converting.
 * The clock cases install a scripted wall clock with SetWallClock, then pass nullptr to go back to
 * the real one before checking.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <iterator>
#include <vector>
#include <cstdlib>
#include <ctime>
#include <string>

#include "TestKit.h"
#include "compat/time/CDateTime.h"
#include "compat/strings/CString.h"
#include "compat/time/Clocks.h"

namespace {

// One second as a fraction of a day, the unit of the day-serial doubles used below; 0.4 * kSecond
// is 0.4 s.
constexpr double kSecond = 1.0 / 86400.0;

using testkit::UseZone;

// Renders only the date part through FormatGeneric; the millisecond is checked on its own with
// GetMillisecond.
std::string Text(const CDateTime& dt) { return static_cast<const char*>(dt.FormatGeneric()); }

}  // namespace

// Ticks count 10,000,000 per second from 1970 UTC. 1712400000 s is 10:40:00 UTC, or 11:40 under
// CET-1. The extra 7654321 ticks are 0.7654321 s, so the millisecond is 765 and the rest is
// dropped.
TEST(DateTime, TicksAreLocalTimePlusMilliseconds) {
  struct Case {
    const char* zone;
    long ticks;
    const char* text;
    int ms;
  } cases[] = {
      {"UTC0", 1712400000L * 10000000 + 7654321, "2024-04-06 10:40:00", 765},
      {"CET-1", 1712400000L * 10000000 + 7654321, "2024-04-06 11:40:00", 765},
      {"UTC0", 0, "1970-01-01 00:00:00", 0},
      // Before 1970 the millisecond still lies in 0..999: -1.5 s is 23:59:58 plus 500 ms.
      {"UTC0", -15000000, "1969-12-31 23:59:58", 500},
      {"UTC0", -1, "1969-12-31 23:59:59", 999},
  };
  for (const auto& c : cases) {
    UseZone(c.zone);
    const CDateTime dt(c.ticks);
    EXPECT_EQ(dt.GetStatus(), COleDateTime::valid) << c.ticks;
    EXPECT_EQ(Text(dt), c.text) << c.zone << " " << c.ticks;
    // The millisecond is floored: -1 tick is 23:59:59 plus 999 ms. The absolute-time check after
    // it floors ticks to whole milliseconds of 10,000 ticks. C++ division truncates toward zero,
    // so negative ticks first drop 9999: -1 becomes -10000 / 10000 * 10000 = -10000.
    EXPECT_EQ(dt.GetMillisecond(), c.ms) << c.ticks;
    // The absolute time is the inverse, to the millisecond.
    EXPECT_EQ(dt.GetAbsoluteTime(), (c.ticks >= 0 ? c.ticks : c.ticks - 9999) / 10000 * 10000) << c.ticks;

    // Starting from another value shows that assigning ticks replaces both the date and the
    // millisecond, matching the constructor.
    CDateTime assigned(45418.5);
    assigned = c.ticks;
    EXPECT_TRUE(assigned == dt) << c.ticks;
  }
}

TEST(DateTime, TextConstructionAndParsing) {
  const CDateTime good("2024-05-06 12:34:56");
  EXPECT_EQ(good.GetStatus(), COleDateTime::valid);
  EXPECT_EQ(Text(good), "2024-05-06 12:34:56");
  EXPECT_EQ(good.GetMillisecond(), 0);

  // Each unparsable input, including a null pointer, leaves a zero date, an invalid status, a zero
  // millisecond and IsEmpty true.
  for (const char* bad : {"garbage", "24-05-06", "", static_cast<const char*>(nullptr)}) {
    const CDateTime dt(bad);
    EXPECT_EQ(dt.m_dt, 0.0);
    EXPECT_EQ(dt.GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(dt.GetMillisecond(), 0);
    EXPECT_TRUE(dt.IsEmpty());
  }

  CDateTime dt(2024, 5, 6, 12, 0, 0, 321);
  // A failed parse marks the value invalid but keeps the date set by the constructor, 45418.5.
  EXPECT_FALSE(dt.ParseDateTime("2024-13-06 00:00:00"));
  EXPECT_EQ(dt.GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(dt.m_dt, 45418.5);
  EXPECT_TRUE(dt.ParseDateTime("2024-05-07 01:02:03", 0, 0));
  EXPECT_EQ(Text(dt), "2024-05-07 01:02:03");
  EXPECT_EQ(dt.GetMillisecond(), 321);  // the millisecond is left alone
}

TEST(DateTime, MillisecondArgumentsAboveRangeMeanNow) {
  // Arguments outside 0..999, negative ones included, are replaced. Only the range of the result
  // is checked, because the replacement is not a fixed number.
  for (int ms : {1000, -1, INT_MAX, INT_MIN}) {
    const CDateTime dt(COleDateTime(1.0), ms);
    EXPECT_GE(dt.GetMillisecond(), 0) << ms;
    EXPECT_LE(dt.GetMillisecond(), 999) << ms;
  }
  EXPECT_EQ(CDateTime(COleDateTime(1.0), 999).GetMillisecond(), 999);
  EXPECT_EQ(CDateTime(COleDateTime(1.0), 0).GetMillisecond(), 0);

  CDateTime dt;
  EXPECT_EQ(dt.SetDateTime(2024, 5, 6, 12, 0, 0, 5), COleDateTime::valid);
  EXPECT_EQ(dt.GetMillisecond(), 5);
  // A rejected date (there is no 30 February) returns invalid and leaves the previous date,
  // 45418.5, in place.
  EXPECT_EQ(dt.SetDateTime(2024, 2, 30, 12, 0, 0, 6), COleDateTime::invalid);
  EXPECT_EQ(dt.m_dt, 45418.5);
  // SetTime drops the date part: 6:00 on day 0 is 0.25.
  EXPECT_EQ(dt.SetTime(6, 0, 0, 7), COleDateTime::valid);
  EXPECT_EQ(dt.m_dt, 0.25);
  EXPECT_EQ(dt.GetMillisecond(), 7);

  dt.SetMillisecond(1234);  // taken as it is
  EXPECT_EQ(dt.GetMillisecond(), 1234);
  // Unlike SetMillisecond, SetMillis yields a value no higher than 999.
  dt.SetMillis();
  EXPECT_LE(dt.GetMillisecond(), 999);
}

// The delta is in milliseconds and is added to the start's millisecond before carrying. 700 + 1500
// = 2200 gives +2 s and 200 ms; 200 - 1500 = -1300 borrows, giving -2 s and 700 ms. In the long
// case 500 + 500 ms carries one second, so 3 days 1 h 1 min 1 s plus 1 s lands on 2024-05-09
// 13:01:02 with 0 ms.
TEST(DateTime, MillisecondArithmeticCarriesIntoSeconds) {
  struct Case {
    int startMs;
    long delta;
    bool longForm;
    const char* text;
    int ms;
  } cases[] = {
      {700, 1500, true, "2024-05-06 12:00:02", 200},
      {200, -1500, true, "2024-05-06 11:59:58", 700},
      {700, 1500, false, "2024-05-06 12:00:02", 200},
      {200, -1500, false, "2024-05-06 11:59:58", 700},
      {0, 999, true, "2024-05-06 12:00:00", 999},
      {1, 999, true, "2024-05-06 12:00:01", 0},
      {0, 0, true, "2024-05-06 12:00:00", 0},
      {500, 3L * 86400000 + 3600000 + 61000 + 500, true, "2024-05-09 13:01:02", 0},
      {500, -(3L * 86400000 + 3600000 + 61000 + 500), true, "2024-05-03 10:58:59", 0},
      {0, 86399999, false, "2024-05-07 11:59:59", 999},
  };
  for (const auto& c : cases) {
    const CDateTime start(2024, 5, 6, 12, 0, 0, c.startMs);
    // longForm picks the long overload and otherwise the int one; even the last delta, 86399999
    // ms, fits an int.
    const CDateTime plus = c.longForm ? start + c.delta : start + static_cast<int>(c.delta);
    EXPECT_EQ(Text(plus), c.text) << c.startMs << " + " << c.delta;
    EXPECT_EQ(plus.GetMillisecond(), c.ms) << c.startMs << " + " << c.delta;
    // Subtracting the negation is the same move.
    const CDateTime minus = c.longForm ? start - (-c.delta) : start - static_cast<int>(-c.delta);
    EXPECT_EQ(Text(minus), c.text) << c.startMs << " - " << -c.delta;
    EXPECT_EQ(minus.GetMillisecond(), c.ms) << c.startMs << " - " << -c.delta;
  }

  // The most negative argument has a magnitude too: far out of range, so invalid.
  const CDateTime far = CDateTime(2024, 5, 6, 12, 0, 0, 0) + LONG_MIN;
  EXPECT_EQ(far.GetStatus(), COleDateTime::invalid);
  // Subtracting INT_MIN adds its full magnitude, 2147483648 ms, which is 24 days 20:31:23.648. So
  // 12:00 on May 6 becomes 08:31:23 on May 31.
  const CDateTime farInt = CDateTime(2024, 5, 6, 12, 0, 0, 0) - INT_MIN;
  EXPECT_EQ(Text(farInt), "2024-05-31 08:31:23");

  // An invalid or null value stays so.
  CDateTime bad(2024, 5, 6, 12, 0, 0, 0);
  bad.SetStatus(COleDateTime::null);
  EXPECT_EQ((bad + 1500L).GetStatus(), COleDateTime::null);
}

TEST(DateTime, SpanArithmeticKeepsTheMillisecond) {
  CDateTime dt(2024, 5, 6, 12, 0, 0, 250);
  // Adding a span moves only the date part; the millisecond, 250, is carried over unchanged.
  const CDateTime later = dt + COleDateTimeSpan(0, 1, 0, 0);
  EXPECT_EQ(Text(later), "2024-05-06 13:00:00");
  EXPECT_EQ(later.GetMillisecond(), 250);
  EXPECT_EQ((dt - COleDateTimeSpan(1.0)).GetMillisecond(), 250);
  dt += COleDateTimeSpan(1.0);
  EXPECT_EQ(Text(dt), "2024-05-07 12:00:00");
  dt -= COleDateTimeSpan(2.0);
  EXPECT_EQ(Text(dt), "2024-05-05 12:00:00");
  EXPECT_EQ(dt.GetMillisecond(), 250);
  // The difference of two timestamps ignores their milliseconds.
  const COleDateTimeSpan diff = later - CDateTime(2024, 5, 6, 12, 0, 0, 999);
  EXPECT_EQ(diff.GetHours(), 1);
  EXPECT_EQ(diff.GetSeconds(), 0);
}

// With a second argument of 0 the result is this value minus the other, so it is negative when the
// older one calls; with 1 the reversed pair still gives the positive value. The CET case crosses
// midnight, from 23:59:59.600 to 00:00:01.100, which is 1.5 s. The year case includes 29 February
// 2024, hence 366 days.
TEST(DateTime, DifferenceInMillis) {
  struct Case {
    const char* zone;
    CDateTime newer, older;
    long expected;
  } cases[] = {
      {"UTC0", CDateTime(2024, 5, 6, 12, 0, 2, 750), CDateTime(2024, 5, 6, 12, 0, 0, 250), 2500},
      {"CET-1", CDateTime(2024, 5, 7, 0, 0, 1, 100), CDateTime(2024, 5, 6, 23, 59, 59, 600), 1500},
      {"UTC0", CDateTime(2024, 5, 6, 12, 0, 0, 0), CDateTime(2023, 5, 6, 12, 0, 0, 0), 366L * 86400000},
  };
  for (const auto& c : cases) {
    UseZone(c.zone);
    EXPECT_EQ(c.newer.DifferenceInMillis(c.older, 0), c.expected);
    EXPECT_EQ(c.older.DifferenceInMillis(c.newer, 0), -c.expected);
    EXPECT_EQ(c.older.DifferenceInMillis(c.newer, 1), c.expected);
  }
}

// CompareDates returns -1, 0 or 1 for day-serial doubles. For a negative serial the fraction
// counts forward from that day's midnight, so -1.5 is noon on 1899-12-29, later than -1.25 at
// 06:00, and -0.25 and 0.25 are both 06:00 on 1899-12-30. Values are compared to the nearest
// second: 0.4 s apart is equal, 0.6 s is not.
TEST(DateTime, ComparisonBySecondThenMillisecond) {
  struct Case {
    double a, b;
    int expected;
  } cases[] = {
      {1.0, 2.0, -1},
      {2.0, 1.0, 1},
      {-1.5, -1.25, 1},  // 1899-12-29 12:00 is after 06:00
      {-2.5, -1.25, -1},
      {-0.25, 0.25, 0},  // the same moment
      {45418.5, 45418.5 + 0.4 * kSecond, 0},
      {45418.5, 45418.5 + 0.6 * kSecond, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CDateTime::CompareDates(c.a, c.b), c.expected) << c.a << " " << c.b;

  // b's double is 0.3 s after a's, which rounds to the same second, so the milliseconds 100 and
  // 200 decide the order.
  const CDateTime a(COleDateTime(45418.5), 100);
  const CDateTime b(COleDateTime(45418.5 + 0.3 * kSecond), 200);
  EXPECT_TRUE(a < b && a <= b && b > a && b >= a && a != b);
  EXPECT_FALSE(a == b || a > b || b < a);
  EXPECT_TRUE(a == CDateTime(COleDateTime(45418.5 - 0.3 * kSecond), 100));
  const CDateTime nextSecond(COleDateTime(45418.5 + kSecond), 0);
  EXPECT_TRUE(b < nextSecond);  // the second decides before the millisecond
}

TEST(DateTime, RecordsAndRelativeTicks) {
  const CDateTime dt(2024, 5, 31, 23, 59, 59, 999);
  // Day 31 passes 2^31 milliseconds.
  EXPECT_EQ(dt.GetRelativeTickCount(), 2764799999u);
  EXPECT_EQ(CDateTime(2024, 5, 1, 0, 0, 1, 5).GetRelativeTickCount(), 86401005u);

  SYSTEMTIME st;
  ASSERT_TRUE(dt.GetAsSystemTime(st));
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 5);
  EXPECT_EQ(st.wDayOfWeek, 5);  // Friday
  EXPECT_EQ(st.wDay, 31);
  EXPECT_EQ(st.wSecond, 59);
  // The SYSTEMTIME record carries no millisecond, so 999 becomes 0.
  EXPECT_EQ(st.wMilliseconds, 0);

  FILETIME ft;
  ASSERT_TRUE(CDateTime(1970, 1, 1, 0, 0, 1, 500).GetAsFileTime(ft));
  // The FILETIME for 00:00:01.500 is FILETIME_EPOCH_OFFSET plus one second of 10,000,000 units;
  // the 500 ms are left out.
  EXPECT_EQ((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, FILETIME_EPOCH_OFFSET + 10000000ull);

  // Out of range: no record (the status is not what decides).
  CDateTime outside(3e6);
  // 3e6 lies past 2958465, the last day that still formats, so both record conversions fail. A
  // value inside the range converts even when its status is invalid.
  EXPECT_FALSE(outside.GetAsSystemTime(st));
  EXPECT_FALSE(outside.GetAsFileTime(ft));
  CDateTime invalidButInRange(45418.5);
  invalidButInRange.SetStatus(COleDateTime::invalid);
  EXPECT_TRUE(invalidButInRange.GetAsSystemTime(st));
}

// A FILETIME value of 0 is 1601-01-01 and FILETIME_EPOCH_OFFSET is 1970-01-01. Smaller counts stay
// in the past, and the all-ones count is invalid.
TEST(DateTime, FromFileTimeAndSystemTime) {
  UseZone("CET-1");  // the FILETIME is broken down in UTC whatever the zone
  struct Case {
    ULONGLONG filetime;
    const char* text;  // null: invalid
  } cases[] = {
      {FILETIME_EPOCH_OFFSET + 1712400000ull * 10000000 + 1234567, "2024-04-06 10:40:00"},
      {FILETIME_EPOCH_OFFSET, "1970-01-01 00:00:00"},
      {0, "1601-01-01 00:00:00"},  // before 1970: no wrap into the far future
      {FILETIME_EPOCH_OFFSET - 1, "1969-12-31 23:59:59"},
      {0xFFFFFFFFFFFFFFFFull, nullptr},
  };
  for (const auto& c : cases) {
    // Splits the 64-bit count into the low and high 32-bit halves that FILETIME stores.
    FILETIME ft{static_cast<DWORD>(c.filetime), static_cast<DWORD>(c.filetime >> 32)};
    const CDateTime dt(ft);
    // This holds for every case, including the invalid one.
    EXPECT_LE(dt.GetMillisecond(), 999);
    if (c.text) {
      EXPECT_EQ(dt.GetStatus(), COleDateTime::valid) << c.filetime;
      EXPECT_EQ(Text(dt), c.text) << c.filetime;
    } else {
      EXPECT_EQ(dt.GetStatus(), COleDateTime::invalid) << c.filetime;
    }
  }

  // SYSTEMTIME fields run year, month, day of week, day, hour, minute, second, millisecond, so
  // this is day 6 with 789 ms. The millisecond is only checked to lie in 0..999.
  const SYSTEMTIME st{2024, 5, 1, 6, 12, 34, 56, 789};
  const CDateTime fromRecord(st);
  EXPECT_EQ(Text(fromRecord), "2024-05-06 12:34:56");
  EXPECT_LE(fromRecord.GetMillisecond(), 999);
  // 30 February, which does not exist, gives invalid.
  const SYSTEMTIME bad{2024, 2, 0, 30, 0, 0, 0, 0};
  EXPECT_EQ(CDateTime(bad).GetStatus(), COleDateTime::invalid);
}

TEST(DateTime, CurrentTimeLocalAndUtc) {
  UseZone("CET-1");
  const time_t before = time(nullptr);
  const CDateTime local = CDateTime::GetCurrentTime();
  const CDateTime utc = CDateTime::GetCurrentTimeUTC();
  const time_t after = time(nullptr);
  EXPECT_EQ(local.GetStatus(), COleDateTime::valid);
  EXPECT_EQ(utc.GetStatus(), COleDateTime::valid);
  EXPECT_LE(local.GetMillisecond(), 999);
  // One hour apart, give or take the seconds the calls took.
  const double hours = (local - utc).m_span * 24;
  // The tolerance is the whole seconds between the two time() readings, plus one, as a fraction of
  // an hour.
  EXPECT_NEAR(hours, 1.0, (after - before + 1) / 3600.0);
}

// Readings handed out one per call: a wall clock about to cross into a new second.
const timeval kReadings[] = {{1700000000, 999998}, {1700000000, 999999}, {1700000001, 0}, {1700000001, 1000}};
// Index of the next scripted reading. Each ScriptedClock call advances it, and once all four
// readings are used the last one repeats.
std::atomic<size_t> g_reading{0};
// Wall-clock callback with the timeval-and-context signature SetWallClock takes; it fills tv and
// reports success with 0.
int ScriptedClock(timeval* tv, void*) {
  *tv = kReadings[std::min(g_reading++, std::size(kReadings) - 1)];
  return 0;
}

// Each call takes its second and millisecond from one reading. 999998 and 999999 µs both give 999
// ms, while 1700000001.000000 gives 0 and .001000 gives 1. So the second goes up by one between
// the second and third calls and the sequence never steps back.
TEST(DateTime, CurrentTimeTakesSecondAndMillisecondFromOneReading) {
  UseZone("CET-1");
  for (auto now : {&CDateTime::GetCurrentTime, &CDateTime::GetCurrentTimeUTC}) {
    g_reading = 0;
    CDateTime::SetWallClock(ScriptedClock);
    std::vector<CDateTime> times;
    for (size_t i = 0; i < std::size(kReadings); ++i) times.push_back(now());
    // Puts the real clock back before the checks; the loop further down relies on it.
    CDateTime::SetWallClock(nullptr);
    EXPECT_EQ(g_reading.load(), std::size(kReadings));  // one reading per call
    const int ms[] = {999, 999, 0, 1};
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i].GetMillisecond(), ms[i]) << i;
    EXPECT_EQ(times[2].GetSecond(), (times[1].GetSecond() + 1) % 60);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_FALSE(times[i] < times[i - 1]) << i;
  }
  // The real clock across two second boundaries: never a step back.
  const time_t start = time(nullptr);
  CDateTime last = CDateTime::GetCurrentTime();
  long steps = 0;
  // Runs until the wall clock is two seconds past start, capped at 50000000 calls.
  while (time(nullptr) < start + 2 && steps < 50000000) {
    const CDateTime now = CDateTime::GetCurrentTime();
    ASSERT_FALSE(now < last) << Text(last) << "." << last.GetMillisecond() << " then " << Text(now) << "."
                             << now.GetMillisecond();
    last = now;
    ++steps;
  }
}

TEST(DateTime, ResetAndIsEmpty) {
  CDateTime dt(2024, 5, 6, 12, 0, 0, 10);
  dt.SetStatus(COleDateTime::invalid);
  // Reset empties the value but keeps the invalid status.
  dt.Reset();
  EXPECT_TRUE(dt.IsEmpty());
  EXPECT_EQ(dt.GetStatus(), COleDateTime::invalid);
  // 0.2 s of date with no millisecond counts as empty; one millisecond or one full second does
  // not.
  EXPECT_TRUE(CDateTime(0.2 * kSecond).IsEmpty());
  EXPECT_FALSE(CDateTime(COleDateTime(0.0), 1).IsEmpty());
  EXPECT_FALSE(CDateTime(kSecond).IsEmpty());
  CDateTime fromDouble(5.0);
  // Assigning a double replaces the date, and 0.0 reads as empty again.
  fromDouble = 0.0;
  EXPECT_TRUE(fromDouble.IsEmpty());
}
