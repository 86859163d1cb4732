// A length of time as a count of days in a double (the fraction is part of a day), with the
// same three-way status as a date.
#pragma once

#include "compat/system/Win32Types.h"

class COleDateTimeSpan {
 public:
  enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };

  // The largest length in days, either way, that arithmetic keeps valid.
  static constexpr double c_maxSpan = 3615897.0;

  COleDateTimeSpan() : m_span(0.0), m_status(valid) {}
  COleDateTimeSpan(double span) : m_span(span), m_status(valid) {}
  COleDateTimeSpan(long days, int hours, int minutes, int seconds) { SetDateTimeSpan(days, hours, minutes, seconds); }
  COleDateTimeSpan(const COleDateTimeSpan&) = default;

  COleDateTimeSpan& operator=(double span);
  COleDateTimeSpan& operator=(const COleDateTimeSpan&) = default;

  // Valid, no range check; the parts may be of any sign or size.
  void SetDateTimeSpan(long days, int hours, int minutes, int seconds);

  DateTimeSpanStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeSpanStatus status) { m_status = status; }

  // Null when either side is null, invalid (0.0) when either is invalid, else the sum or
  // difference, invalid when it leaves +-c_maxSpan.
  COleDateTimeSpan operator+(const COleDateTimeSpan& other) const;
  COleDateTimeSpan operator-(const COleDateTimeSpan& other) const;

  // Sets the status invalid when the length lies outside +-c_maxSpan; never sets it valid.
  BOOL CheckRange();

  // The hour (0..23), minute and second (0..59) parts of the span's part-day, from the span
  // rounded to the nearest whole second; negative for a negative span.
  LONG GetHours() const;
  LONG GetMinutes() const;
  LONG GetSeconds() const;

  double m_span;
  DateTimeSpanStatus m_status;
};
