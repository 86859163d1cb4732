/*
 * Checks the Win32 clock and time-conversion calls: a tick count that starts at zero on the first
 * query, the boot-based timeGetTime, FILETIME arithmetic in 100 ns ticks since 1601, conversions
 * between SYSTEMTIME and FILETIME with their refusals, standard-offset local file times, and
 * copying fields between struct tm and SYSTEMTIME. The first test relies on being the first clock
 * query in the process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <type_traits>

#include "TestKit.h"
#include "compat/time/Clocks.h"

namespace {

using testkit::UseZone;

// Joins a FILETIME's two halves into one 64-bit tick count; Ft below splits one apart again.
ULONGLONG U64(const FILETIME& ft) { return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME Ft(ULONGLONG v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// FILETIME counts 100 ns ticks, so one second is 10^7 ticks.
constexpr ULONGLONG kTicksPerSecond = 10000000;

}  // namespace

TEST(Clocks, TickCountStartsAtZeroAndCountsUp) {
  static_assert(std::is_same_v<decltype(GetTickCount()), ULONGLONG>, "64-bit: no wrap after 49.7 days");
  EXPECT_EQ(GetTickCount(), 0u);  // the first clock query of this process
  const ULONGLONG ns = getTimestampNanosecs();
  EXPECT_LT(ns, 60ull * 1000000000);
  // Spin on the clock itself (no sleeping) until it has moved on by a few milliseconds.
  ULONGLONG ticks = 0;
  while ((ticks = GetTickCount()) < 3) {
  }
  const ULONGLONG laterNs = getTimestampNanosecs();
  EXPECT_GE(laterNs, 3000000u);  // the same base as the milliseconds
  EXPECT_GT(laterNs, ns);
  EXPECT_LT(ticks, 60000u);
  EXPECT_GE(GetTickCount(), ticks);
}

TEST(Clocks, TimeGetTimeIsTheBootClock) {
  timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  // The boot clock in milliseconds, cut to 32 bits as timeGetTime's DWORD is.
  const DWORD expected = static_cast<DWORD>(ULONGLONG(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
  const DWORD now = timeGetTime();
  EXPECT_LT(static_cast<DWORD>(now - expected), 5000u);  // modulo 2^32
}

TEST(Clocks, FileTimeUnitsAndEpochs) {
  FILETIME ft;
  MillisecondsToFileTime(0, &ft);
  // 116444736000000000 ticks is 11644473600 s × 10^7, the span from 1601-01-01 to 1970-01-01.
  EXPECT_EQ(U64(ft), 116444736000000000ull);
  MillisecondsToFileTime(1712400000123ul, &ft);
  // Each millisecond is 10000 ticks added to the 1970 offset.
  EXPECT_EQ(U64(ft), 1712400000123ull * 10000 + 116444736000000000ull);

  struct Case {
    ULONGLONG filetime;
    time_t seconds;
  } cases[] = {
      {FILETIME_EPOCH_OFFSET, 0},
      {FILETIME_EPOCH_OFFSET + 1712400000ull * kTicksPerSecond + 9999999, 1712400000},
      // Before 1970: negative seconds, rounded down, not a wrapped unsigned count.
      {FILETIME_EPOCH_OFFSET - 1, -1},
      {FILETIME_EPOCH_OFFSET - kTicksPerSecond, -1},
      {0, -11644473600},
  };
  // 9999999 ticks short of the next second still gives 1712400000, one tick before 1970 gives -1,
  // and tick 0 gives -11644473600.
  for (const auto& c : cases) EXPECT_EQ(FileTimeToEpoch(Ft(c.filetime)), c.seconds) << c.filetime;

  const time_t before = time(nullptr);
  GetSystemTimeAsFileTime(&ft);
  const time_t after = time(nullptr);
  EXPECT_EQ(U64(ft) % kTicksPerSecond, 0u);  // whole seconds
  EXPECT_GE(FileTimeToEpoch(ft), before);
  EXPECT_LE(FileTimeToEpoch(ft), after);
}

TEST(Clocks, SystemTimeAndFileTimeRoundTrip) {
  struct Case {
    SYSTEMTIME st;
    ULONGLONG filetime;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, FILETIME_EPOCH_OFFSET},
      {{2024, 2, 4, 29, 12, 34, 56, 0}, FILETIME_EPOCH_OFFSET + 1709210096ull * kTicksPerSecond},
      {{9999, 12, 5, 31, 23, 59, 59, 0}, FILETIME_EPOCH_OFFSET + 253402300799ull * kTicksPerSecond},
  };
  // Each case converts to its exact tick count and back to the same fields, and milliseconds
  // always come back as 0.
  for (const auto& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
    EXPECT_EQ(U64(ft), c.filetime) << c.st.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back)) << c.st.wYear;
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDayOfWeek, c.st.wDayOfWeek);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMinute, c.st.wMinute);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, 0);
  }

  // Milliseconds are dropped both ways.
  SYSTEMTIME withMs{2024, 2, 4, 29, 12, 34, 56, 999};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&withMs, &ft));
  EXPECT_EQ(U64(ft), FILETIME_EPOCH_OFFSET + 1709210096ull * kTicksPerSecond);
}

TEST(Clocks, SystemTimeThatIsNoCalendarTimeIsRefused) {
  // Refused in turn: months 0 and 13, day 0, 29 February in the non-leap 2023, 30 February, 31
  // April, hour 24, minute 60, second 60, and a date in 1600, before the FILETIME epoch.
  const SYSTEMTIME cases[] = {
      {2024, 0, 0, 1, 0, 0, 0, 0},  {2024, 13, 0, 1, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0, 0},
      {2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 2, 0, 30, 0, 0, 0, 0}, {2024, 4, 0, 31, 0, 0, 0, 0},
      {2024, 1, 0, 1, 24, 0, 0, 0}, {2024, 1, 0, 1, 0, 60, 0, 0}, {2024, 1, 0, 1, 0, 0, 60, 0},
      {1600, 12, 0, 31, 0, 0, 0, 0},
  };
  for (const auto& st : cases) {
    // The output is preset to {1, 2} to show that a refusal does not write it.
    FILETIME ft{1, 2};
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(U64(ft), (2ull << 32) | 1) << "left untouched";
  }
  FILETIME ft;
  SYSTEMTIME st;
  EXPECT_FALSE(SystemTimeToFileTime(nullptr, &ft));
  EXPECT_FALSE(FileTimeToSystemTime(nullptr, &st));
  // Any tick count with the top bit set is refused; 0x7FFFFFFFFFFFFFFF, the largest one left,
  // converts to the year 30828.
  const FILETIME huge = Ft(0xFFFFFFFFFFFFFFFFull), topBit = Ft(0x8000000000000000ull);
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
  EXPECT_FALSE(FileTimeToSystemTime(&topBit, &st));
  const FILETIME last = Ft(0x7FFFFFFFFFFFFFFFull);
  ASSERT_TRUE(FileTimeToSystemTime(&last, &st));
  EXPECT_EQ(st.wYear, 30828);
}

TEST(Clocks, LocalFileTimesUseTheStandardOffset) {
  // Summer in a zone with daylight saving time: both directions still use the standard
  // offset, so they remain each other's inverse.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    ULONGLONG utcSeconds;
  } cases[] = {{1704067200}, {1719835200}, {0}};  // 2024-01-01, 2024-07-01 12:00, 1970
  for (const auto& c : cases) {
    // The extra 1234567 ticks, a fraction of a second, are dropped: both the local and the
    // converted-back values are whole seconds.
    const FILETIME utc = Ft(FILETIME_EPOCH_OFFSET + c.utcSeconds * kTicksPerSecond + 1234567);
    FILETIME local, back;
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    // The offset is 3600 s even on 2024-07-01, while CEST is in force.
    EXPECT_EQ(U64(local), FILETIME_EPOCH_OFFSET + (c.utcSeconds + 3600) * kTicksPerSecond) << c.utcSeconds;
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(U64(back), FILETIME_EPOCH_OFFSET + c.utcSeconds * kTicksPerSecond) << c.utcSeconds;
  }
  FILETIME out;
  EXPECT_FALSE(FileTimeToLocalFileTime(nullptr, &out));
  EXPECT_FALSE(LocalFileTimeToFileTime(nullptr, &out));
}

TEST(Clocks, LocalAndSystemTimeNow) {
  // "NST+3:30" puts local time 3.5 h behind UTC, so the difference is 12600 s, give or take the
  // seconds that passed between the readings.
  UseZone("NST+3:30");
  SYSTEMTIME local{}, utc{};
  const time_t before = time(nullptr);
  GetLocalTime(&local);
  GetSystemTime(&utc);
  const time_t after = time(nullptr);
  EXPECT_EQ(local.wMilliseconds, 0);
  EXPECT_EQ(utc.wMilliseconds, 0);
  FILETIME lf, uf;
  ASSERT_TRUE(SystemTimeToFileTime(&local, &lf));
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &uf));
  EXPECT_GE(FileTimeToEpoch(uf), before);
  EXPECT_LE(FileTimeToEpoch(uf), after);
  const long long diff = static_cast<long long>(FileTimeToEpoch(uf) - FileTimeToEpoch(lf));
  EXPECT_GE(diff, 12600 - (after - before));
  EXPECT_LE(diff, 12600 + (after - before));
}

TEST(Clocks, TmAndSystemTimeFields) {
  struct tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so these fields are 2024-05-06.
  t.tm_year = 124;
  t.tm_mon = 4;
  t.tm_mday = 6;
  t.tm_wday = 1;
  t.tm_hour = 12;
  t.tm_min = 34;
  t.tm_sec = 56;
  SYSTEMTIME st;
  fillSystemTimeWithLinuxTm(&st, &t);
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 5);
  EXPECT_EQ(st.wDayOfWeek, 1);
  EXPECT_EQ(st.wDay, 6);
  EXPECT_EQ(st.wHour, 12);
  EXPECT_EQ(st.wMinute, 34);
  EXPECT_EQ(st.wSecond, 56);
  EXPECT_EQ(st.wMilliseconds, 0);

  struct tm back{};
  // Fields with no SYSTEMTIME counterpart are preset so the test can show they are left untouched.
  back.tm_yday = 77;
  back.tm_isdst = 1;
  fillLinuxTmWithWinSystemTime(&back, &st);
  EXPECT_EQ(back.tm_year, 124);
  EXPECT_EQ(back.tm_mon, 4);
  EXPECT_EQ(back.tm_wday, 1);
  EXPECT_EQ(back.tm_mday, 6);
  EXPECT_EQ(back.tm_sec, 56);
  EXPECT_EQ(back.tm_yday, 77);  // other fields untouched
  EXPECT_EQ(back.tm_isdst, 1);
}
