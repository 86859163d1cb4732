#include "compat/time/CTime.h"

#include <cstring>

#include "compat/strings/CString.h"

namespace {

// Per-thread results for callers that pass no record of their own: the C library's shared
// buffer would be overwritten by any other thread's breakdown.
thread_local struct tm t_gmt;
thread_local struct tm t_local;

CString FormatTm(const struct tm* t, const char* format) {
  if (!t || !format) return CString();
  char buffer[128];
  if (strftime(buffer, sizeof buffer, format, t) == 0) return CString();
  return CString(buffer);
}

}  // namespace

CTime::CTime(int year, int month, int day, int hour, int minute, int second, int daylight) {
  struct tm t;
  std::memset(&t, 0, sizeof t);
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = daylight;
  m_time = mktime(&t);
}

CTime CTime::GetCurrentTime() { return CTime(time(nullptr)); }

struct tm* CTime::GetGmtTm(struct tm* out) const {
  return gmtime_r(&m_time, out ? out : &t_gmt);
}

struct tm* CTime::GetLocalTm(struct tm* out) const {
  return localtime_r(&m_time, out ? out : &t_local);
}

CString CTime::Format(const char* format) const {
  struct tm t;
  return FormatTm(localtime_r(&m_time, &t), format);
}

CString CTime::FormatGmt(const char* format) const {
  struct tm t;
  return FormatTm(gmtime_r(&m_time, &t), format);
}
