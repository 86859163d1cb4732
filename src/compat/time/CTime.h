// A C time_t (seconds since 1970 UTC) with local and UTC breakdowns and formatting.
#pragma once

#include <ctime>

class CString;

class CTime {
 public:
  CTime() : m_time(0) {}
  CTime(time_t t) : m_time(t) {}
  // mktime of the fields as local time (daylight flag as given).
  CTime(int year, int month, int day, int hour, int minute, int second, int daylight = -1);

  static CTime GetCurrentTime();
  time_t GetTime() const { return m_time; }

  // With out null: a per-thread result (null when the breakdown fails); else the breakdown is
  // copied into out and out returned (null when it fails).
  struct tm* GetGmtTm(struct tm* out = nullptr) const;
  struct tm* GetLocalTm(struct tm* out = nullptr) const;

  // strftime of the local / UTC breakdown; empty when the breakdown fails or the text does not
  // fit 127 characters.
  CString Format(const char* format) const;
  CString FormatGmt(const char* format) const;

 private:
  time_t m_time;
};
