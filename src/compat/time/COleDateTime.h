// A point in wall-clock time as a count of days since 1899-12-30 00:00 in a double, with a
// status. The integer part (toward zero) is the day and the fraction the time of day,
// counted forward from that day's midnight also for negative counts: -1.25 is 1899-12-29
// 06:00. The value carries no zone; it is whatever the producer put in.
#pragma once

#include <ctime>

#include "compat/time/COleDateTimeSpan.h"
#include "compat/system/Win32Types.h"

class CString;

typedef double DATE;

// Days before each month of a common year; entry 12 is the length of the year.
extern const int _afxMonthDays[13];

// Calendar parts to a day count. Fails (dtDest untouched) unless the year is 100..9999, the
// month 1..12, the day within the month, the hour 0..23 and minute and second 0..59.
BOOL _AfxOleDateFromTm(WORD wYear, WORD wMonth, WORD wDay, WORD wHour, WORD wMinute, WORD wSecond, DATE& dtDest);
// Day count to calendar parts rounded to the nearest second, in the extended form: full
// year, month 1..12, weekday 1..7 (1 = Sunday), day of year 1..366. Fails outside the range.
BOOL _AfxTmFromOleDate(DATE dtSrc, struct tm& tmDest);
// Extended form to the C library's form (year - 1900, month, weekday and day of year - 1).
void _AfxTmConvertToStandardFormat(struct tm& tmSrc);
// A day count to the linear scale on which dates are compared and shifted, and back.
double _AfxDoubleFromDate(DATE dt);
DATE _AfxDateFromDouble(double dbl);

class COleDateTime {
 public:
  enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

  // The first and last day of the range (0100-01-01 and 9999-12-31); every moment of those
  // days lies in range, anything before or after does not.
  static constexpr double c_minDay = -657434.0;
  static constexpr double c_maxDay = 2958465.0;

  COleDateTime() : m_dt(0.0), m_status(valid) {}
  COleDateTime(double dt) : m_dt(dt), m_status(valid) {}
  COleDateTime(const time_t& t) : m_dt(0.0), m_status(valid) { *this = t; }
  COleDateTime(int year, int month, int day, int hour, int minute, int second) : m_dt(0.0), m_status(valid) {
    SetDateTime(year, month, day, hour, minute, second);
  }
  COleDateTime(const COleDateTime&) = default;

  COleDateTime& operator=(const COleDateTime&) = default;
  COleDateTime& operator=(double dt);
  // Local time of t to the whole second; invalid (value kept) when it cannot be broken down.
  COleDateTime& operator=(const time_t& t);

  // The local time now, to the whole second.
  static COleDateTime GetCurrentTime();

  DateTimeStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeStatus status) { m_status = status; }

  // Valid on success (the value written), invalid on failure (the value kept); returns the
  // new status. Arguments outside 0..65535 fail.
  int SetDateTime(int year, int month, int day, int hour, int minute, int second);

  // -1 when the status is not valid or the value out of range.
  int GetYear() const;
  int GetMonth() const;      // 1..12
  int GetDay() const;        // 1..31
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 = Sunday .. 7
  int GetDayOfYear() const;  // 1..366

  // Day of week 0 (Sunday) .. 6 and milliseconds 0; false when not valid or out of range.
  bool GetAsSystemTime(SYSTEMTIME& st) const;

  COleDateTime operator+(const COleDateTimeSpan& span) const;
  COleDateTime operator-(const COleDateTimeSpan& span) const;
  COleDateTimeSpan operator-(const COleDateTime& other) const;

  // Compare the moments (the status takes no part).
  bool operator<(const COleDateTime& other) const;
  bool operator>(const COleDateTime& other) const;
  bool operator<=(const COleDateTime& other) const;
  bool operator>=(const COleDateTime& other) const;

  // strftime of the broken-down value; empty when not valid, out of range, or when the text
  // would not fit 127 characters.
  CString Format(const char* format) const;
  CString Format() const;  // "%Y-%m-%d %H:%M:%S"

  // Reads year, month, day, hour, minute, second as whitespace-separated integers with one
  // non-blank separator character between the date parts and between the time parts; parts
  // not read count as 0. Sets the status; the value is written only on success.
  bool ParseDateTime(const char* text);

  // Sets the status invalid when the value lies outside the range; never sets it valid.
  BOOL CheckRange();

  DATE m_dt;
  DateTimeStatus m_status;
};
