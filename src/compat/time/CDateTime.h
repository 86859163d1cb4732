// The timestamp of the whole system: a COleDateTime plus a millisecond 0..999.
//
// Where an operation takes a millisecond argument, a value above 999 (compared unsigned, so a
// negative one too) stands for "now": the current clock's millisecond is taken instead.
#pragma once

#include <sys/time.h>

#include "compat/time/COleDateTime.h"
#include "compat/time/COleDateTimeSpan.h"
#include "compat/system/Win32Types.h"

class CString;

class CDateTime : public COleDateTime {
 public:
  static constexpr LONGLONG FILETIME_MS_FACTOR = 10000;  // 100-ns units per millisecond
  static constexpr LONGLONG MILLIS_PER_DAY = 86400000;
  static constexpr LONGLONG SECONDS_PER_DAY = 86400;
  static constexpr int MAX_HIRES_BIAS_SAMPLES = 100;

  CDateTime() : COleDateTime(), m_nMillisecond(0) {}
  CDateTime(double dt) : COleDateTime(dt), m_nMillisecond(0) {}
  CDateTime(const COleDateTime& dt, int ms);
  CDateTime(int year, int month, int day, int hour, int minute, int second, int ms);
  // 100-ns units since 1970-01-01 UTC, as local time.
  CDateTime(long ticks);
  // Parsed as COleDateTime::ParseDateTime; a text that fails gives day 0.0, invalid, ms 0.
  CDateTime(const char* text, unsigned flags = 0, unsigned locale = 0);
  // The FILETIME's seconds broken down in UTC; millisecond from the current clock.
  CDateTime(const FILETIME& ft);
  // The record's date and time (not its milliseconds); millisecond from the current clock.
  CDateTime(const SYSTEMTIME& st);
  CDateTime(const CDateTime&) = default;

  CDateTime& operator=(const CDateTime&) = default;
  CDateTime& operator=(double dt);
  CDateTime& operator=(long ticks);

  // Local / UTC time now: second and millisecond from one reading of the wall clock (two
  // readings could straddle a second and step back by almost a second).
  static CDateTime GetCurrentTime();
  static CDateTime GetCurrentTimeUTC();
  // The wall clock read by GetCurrentTime(UTC): gettimeofday unless a test replaces it; null
  // restores it.
  using WallClock = int (*)(struct timeval*, void*);
  static void SetWallClock(WallClock clock);

  // Returns the new status (0 valid, 1 invalid).
  int SetDateTime(int year, int month, int day, int hour, int minute, int second, int ms);
  // That time of day on 1899-12-30 (a day count below 1.0).
  int SetTime(int hour, int minute, int second, int ms);
  // The two unsigned arguments are ignored; the millisecond is kept.
  bool ParseDateTime(const char* text, unsigned flags = 0, unsigned locale = 0);

  int GetMillisecond() const { return m_nMillisecond; }
  void SetMillisecond(int ms) { m_nMillisecond = ms; }
  // Millisecond from the current clock.
  void SetMillis();

  // The wall-clock fields taken as local time, as 100-ns units since 1970 (0 when the value
  // has no breakdown).
  LONGLONG GetAbsoluteTime() const;
  // Milliseconds from other to this (negated when absolute and negative).
  long DifferenceInMillis(const CDateTime& other, int absolute) const;
  // False when the day count is out of range (the status is not consulted).
  bool GetAsSystemTime(SYSTEMTIME& st) const;
  // The wall-clock fields read as UTC, millisecond dropped; false when out of range.
  bool GetAsFileTime(FILETIME& ft) const;
  CString FormatGeneric() const;
  // ((day of month * 86400 + seconds of the day) * 1000 + millisecond), wrapping at 2^32.
  DWORD GetRelativeTickCount() const;

  // Day count 0.0 and millisecond 0; the status is left as it is.
  void Reset();
  bool IsEmpty() const;

  // Span arithmetic keeps this value's millisecond.
  CDateTime operator+(const COleDateTimeSpan& span) const;
  CDateTime operator-(const COleDateTimeSpan& span) const;
  CDateTime& operator+=(const COleDateTimeSpan& span);
  CDateTime& operator-=(const COleDateTimeSpan& span);
  // Milliseconds of the two values are ignored.
  COleDateTimeSpan operator-(const CDateTime& other) const;
  // Add or subtract milliseconds, carrying into the seconds.
  CDateTime operator+(long ms) const;
  CDateTime operator-(long ms) const;
  CDateTime operator+(int ms) const;
  CDateTime operator-(int ms) const;

  // Day (toward zero), then the second of the day rounded: 1, -1 or 0.
  static int CompareDates(double a, double b);
  bool operator==(const CDateTime& other) const;
  bool operator!=(const CDateTime& other) const;
  bool operator<(const CDateTime& other) const;
  bool operator>(const CDateTime& other) const;
  bool operator<=(const CDateTime& other) const;
  bool operator>=(const CDateTime& other) const;

 private:
  static int NowMillisecond();
  static int MillisecondOrNow(int ms);
  CDateTime AddMillis(unsigned long long ms, bool longForm) const;
  CDateTime SubtractMillis(unsigned long long ms, bool longForm) const;

  int m_nMillisecond;
};
