#include "compat/time/COleDateTime.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "compat/strings/CString.h"

const int _afxMonthDays[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

namespace {

constexpr double kHalfSecond = 0.5 / 86400.0;
// Days from the proleptic day 0 of the calendar count to 1899-12-30.
constexpr int64_t kDayShift = 693959;
constexpr int64_t kDaysPer400Years = 146097;
constexpr int64_t kDaysPerCentury = 36524;
constexpr int64_t kDaysPer4Years = 1461;
constexpr int64_t kDaysPerYear = 365;

// Every moment of the first and last day counts (9999-12-31 12:00 is 2958465.5 and
// 0100-01-01 12:00 is -657434.5); NaN does not.
bool DateInRange(double dt) {
  return dt > COleDateTime::c_minDay - 1.0 && dt < COleDateTime::c_maxDay + 1.0;
}

// Parts given as int: a value that does not fit an unsigned 16-bit number fails instead of
// wrapping (65537 hours would otherwise read as 1 o'clock).
bool PartsToDate(int year, int month, int day, int hour, int minute, int second, DATE& out) {
  const int parts[6] = {year, month, day, hour, minute, second};
  for (int p : parts)
    if (p < 0 || p > 0xFFFF) return false;
  return _AfxOleDateFromTm(static_cast<WORD>(year), static_cast<WORD>(month), static_cast<WORD>(day),
                           static_cast<WORD>(hour), static_cast<WORD>(minute), static_cast<WORD>(second), out);
}

// One signed decimal integer after optional blanks, as a stream reads it; a number too large
// for an int reads as INT_MAX or INT_MIN, which no date part accepts.
bool ReadInt(const char*& p, int& out) {
  const char* q = p;
  while (isspace(static_cast<unsigned char>(*q))) ++q;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = (*q++ == '-');
  if (!isdigit(static_cast<unsigned char>(*q))) return false;
  long long v = 0;
  while (isdigit(static_cast<unsigned char>(*q))) {
    if (v <= INT_MAX) v = v * 10 + (*q - '0');
    ++q;
  }
  if (negative) v = -v;
  out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
  p = q;
  return true;
}

// One non-blank character after optional blanks.
bool ReadSeparator(const char*& p) {
  const char* q = p;
  while (isspace(static_cast<unsigned char>(*q))) ++q;
  if (!*q) return false;
  p = q + 1;
  return true;
}

}  // namespace

BOOL _AfxOleDateFromTm(WORD wYear, WORD wMonth, WORD wDay, WORD wHour, WORD wMinute, WORD wSecond, DATE& dtDest) {
  // Years below 100 would give day counts outside the range that every other conversion
  // refuses ("24-05-06" must not become a valid date in year 24).
  if (wYear < 100 || wYear > 9999 || wMonth < 1 || wMonth > 12) return FALSE;

  const bool leap = (wYear & 3) == 0 && ((wYear % 100) != 0 || (wYear % 400) == 0);
  const int daysInMonth =
      _afxMonthDays[wMonth] - _afxMonthDays[wMonth - 1] + ((leap && wDay == 29 && wMonth == 2) ? 1 : 0);
  if (wDay < 1 || wDay > daysInMonth || wHour > 23 || wMinute > 59 || wSecond > 59) return FALSE;

  int64_t n = int64_t(wYear) * 365 + wYear / 4 - wYear / 100 + wYear / 400 + _afxMonthDays[wMonth - 1] + wDay;
  if (wMonth <= 2 && leap) --n;
  n -= kDayShift;

  const double t = (long(wHour) * 3600 + long(wMinute) * 60 + long(wSecond)) / 86400.0;
  dtDest = static_cast<double>(n) + (n >= 0 ? t : -t);
  return TRUE;
}

BOOL _AfxTmFromOleDate(DATE dtSrc, struct tm& tmDest) {
  if (!DateInRange(dtSrc)) return FALSE;

  const double d = dtSrc > 0 ? dtSrc + kHalfSecond : dtSrc - kHalfSecond;
  int64_t day = static_cast<int64_t>(d);
  const double ad = std::fabs(d);
  long secs = static_cast<long>((ad - std::floor(ad)) * 86400.0);
  // A negative count's time runs forward from its midnight, so when rounding carries it past
  // the end of its day the result is the next day's midnight (day + 1), not the day before:
  // -1.99999999 is 1899-12-30 00:00:00.
  if (dtSrc < 0 && day != static_cast<int64_t>(dtSrc)) {
    day = static_cast<int64_t>(dtSrc) + 1;
    secs = 0;
  }
  // Rounding must not carry the last moments of 9999-12-31 into year 10000.
  if (day > static_cast<int64_t>(COleDateTime::c_maxDay)) return FALSE;

  const int64_t absDay = day + kDayShift;
  std::memset(&tmDest, 0, sizeof tmDest);
  tmDest.tm_wday = static_cast<int>((absDay - 1) % 7) + 1;

  const int64_t q400 = absDay / kDaysPer400Years;
  int64_t r = absDay % kDaysPer400Years;
  const int64_t century = (r - 1) / kDaysPerCentury;
  bool leap4 = true;
  int64_t q4, day4;
  if (century != 0) {
    r = (r - 1) % kDaysPerCentury;
    q4 = (r + 1) / kDaysPer4Years;
    if (q4 != 0) {
      day4 = (r + 1) % kDaysPer4Years;
    } else {
      leap4 = false;
      day4 = r;
    }
  } else {
    q4 = r / kDaysPer4Years;
    day4 = r % kDaysPer4Years;
  }

  int64_t y4;
  if (leap4) {
    y4 = (day4 - 1) / kDaysPerYear;
    if (y4 != 0) day4 = (day4 - 1) % kDaysPerYear;
  } else {
    y4 = day4 / kDaysPerYear;
    day4 = day4 % kDaysPerYear;
  }

  tmDest.tm_yday = static_cast<int>(day4 + 1);
  tmDest.tm_year = static_cast<int>(q400 * 400 + century * 100 + q4 * 4 + y4);

  bool feb29 = false;
  if (y4 == 0 && leap4) {
    if (day4 == 59) {
      tmDest.tm_mon = 2;
      tmDest.tm_mday = 29;
      feb29 = true;
    } else if (day4 >= 60) {
      --day4;
    }
  }
  if (!feb29) {
    ++day4;
    int month = static_cast<int>(day4 >> 5) + 1;
    while (month < 12 && day4 > _afxMonthDays[month]) ++month;
    tmDest.tm_mon = month;
    tmDest.tm_mday = static_cast<int>(day4 - _afxMonthDays[month - 1]);
  }

  if (secs != 0) {
    tmDest.tm_sec = static_cast<int>(secs % 60);
    tmDest.tm_min = static_cast<int>((secs / 60) % 60);
    tmDest.tm_hour = static_cast<int>(secs / 3600);
  }
  return TRUE;
}

void _AfxTmConvertToStandardFormat(struct tm& tmSrc) {
  tmSrc.tm_year -= 1900;
  tmSrc.tm_mon -= 1;
  tmSrc.tm_wday -= 1;
  tmSrc.tm_yday -= 1;
}

double _AfxDoubleFromDate(DATE dt) {
  if (dt >= 0) return dt;
  // -1.25 (1899-12-29 06:00) lies at -0.75 on the linear scale.
  return 2 * std::ceil(dt) - dt;
}

DATE _AfxDateFromDouble(double dbl) {
  if (dbl >= 0) return dbl;
  return 2 * std::floor(dbl) - dbl;
}

COleDateTime& COleDateTime::operator=(double dt) {
  m_dt = dt;
  m_status = valid;
  return *this;
}

COleDateTime& COleDateTime::operator=(const time_t& t) {
  struct tm local;
  if (!localtime_r(&t, &local)) {
    m_status = invalid;
    return *this;
  }
  // A local year outside 0..65535 must not wrap into range.
  const long year = long(local.tm_year) + 1900;
  m_status = (year >= 0 && year <= 0xFFFF &&
              PartsToDate(static_cast<int>(year), local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, m_dt))
                 ? valid
                 : invalid;
  return *this;
}

COleDateTime COleDateTime::GetCurrentTime() {
  COleDateTime now;
  now = time(nullptr);
  return now;
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  m_status = PartsToDate(year, month, day, hour, minute, second, m_dt) ? valid : invalid;
  return m_status;
}

namespace {

// The broken-down value (extended form), or false when it has none.
bool Breakdown(const COleDateTime& dt, struct tm& parts) {
  return dt.m_status == COleDateTime::valid && _AfxTmFromOleDate(dt.m_dt, parts);
}

}  // namespace

int COleDateTime::GetYear() const {
  struct tm t;
  return Breakdown(*this, t) ? t.tm_year : -1;
}

int COleDateTime::GetMonth() const {
  struct tm t;
  return Breakdown(*this, t) ? t.tm_mon : -1;
}

int COleDateTime::GetDay() const {
  struct tm t;
  return Breakdown(*this, t) ? t.tm_mday : -1;
}

int COleDateTime::GetHour() const {
  struct tm t;
  return Breakdown(*this, t) ? t.tm_hour : -1;
}

int COleDateTime::GetMinute() const {
  struct tm t;
  return Breakdown(*this, t) ? t.tm_min : -1;
}

int COleDateTime::GetSecond() const {
  struct tm t;
  return Breakdown(*this, t) ? t.tm_sec : -1;
}

int COleDateTime::GetDayOfWeek() const {
  struct tm t;
  return Breakdown(*this, t) ? t.tm_wday : -1;
}

int COleDateTime::GetDayOfYear() const {
  struct tm t;
  return Breakdown(*this, t) ? t.tm_yday : -1;
}

bool COleDateTime::GetAsSystemTime(SYSTEMTIME& st) const {
  struct tm t;
  if (!Breakdown(*this, t)) return false;
  st.wYear = static_cast<WORD>(t.tm_year);
  st.wMonth = static_cast<WORD>(t.tm_mon);
  st.wDayOfWeek = static_cast<WORD>(t.tm_wday - 1);
  st.wDay = static_cast<WORD>(t.tm_mday);
  st.wHour = static_cast<WORD>(t.tm_hour);
  st.wMinute = static_cast<WORD>(t.tm_min);
  st.wSecond = static_cast<WORD>(t.tm_sec);
  st.wMilliseconds = 0;
  return true;
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const {
  COleDateTime result;
  if (m_status == null || span.m_status == COleDateTimeSpan::null) {
    result.m_status = null;
    return result;
  }
  if (m_status == invalid || span.m_status == COleDateTimeSpan::invalid) {
    result.m_status = invalid;
    return result;
  }
  result.m_dt = _AfxDateFromDouble(_AfxDoubleFromDate(m_dt) + span.m_span);
  result.CheckRange();
  return result;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const {
  COleDateTime result;
  if (m_status == null || span.m_status == COleDateTimeSpan::null) {
    result.m_status = null;
    return result;
  }
  if (m_status == invalid || span.m_status == COleDateTimeSpan::invalid) {
    result.m_status = invalid;
    return result;
  }
  result.m_dt = _AfxDateFromDouble(_AfxDoubleFromDate(m_dt) - span.m_span);
  result.CheckRange();
  return result;
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
  COleDateTimeSpan result;
  if (m_status == null || other.m_status == null) {
    result.m_status = COleDateTimeSpan::null;
    return result;
  }
  if (m_status == invalid || other.m_status == invalid) {
    result.m_status = COleDateTimeSpan::invalid;
    return result;
  }
  result.m_span = _AfxDoubleFromDate(m_dt) - _AfxDoubleFromDate(other.m_dt);
  return result;
}

bool COleDateTime::operator<(const COleDateTime& other) const {
  return _AfxDoubleFromDate(m_dt) < _AfxDoubleFromDate(other.m_dt);
}

bool COleDateTime::operator>(const COleDateTime& other) const {
  return _AfxDoubleFromDate(m_dt) > _AfxDoubleFromDate(other.m_dt);
}

bool COleDateTime::operator<=(const COleDateTime& other) const {
  return _AfxDoubleFromDate(m_dt) <= _AfxDoubleFromDate(other.m_dt);
}

bool COleDateTime::operator>=(const COleDateTime& other) const {
  return _AfxDoubleFromDate(m_dt) >= _AfxDoubleFromDate(other.m_dt);
}

CString COleDateTime::Format(const char* format) const {
  struct tm t;
  if (!format || !Breakdown(*this, t)) return CString();
  _AfxTmConvertToStandardFormat(t);
  char buffer[128];
  // strftime yields 0 when the text does not fit: the result is then empty, never cut.
  if (strftime(buffer, sizeof buffer, format, &t) == 0) return CString();
  return CString(buffer);
}

CString COleDateTime::Format() const { return Format("%Y-%m-%d %H:%M:%S"); }

bool COleDateTime::ParseDateTime(const char* text) {
  // year - month - day hour : minute : second; reading stops at the first part that cannot
  // be read and the parts after it stay 0.
  int parts[6] = {0, 0, 0, 0, 0, 0};
  if (text) {
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
      const bool separated = (i == 1 || i == 2 || i == 4 || i == 5);
      if (separated && !ReadSeparator(p)) break;
      if (!ReadInt(p, parts[i])) break;
    }
  }
  DATE value;
  if (!PartsToDate(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], value)) {
    m_status = invalid;
    return false;
  }
  m_dt = value;
  m_status = valid;
  return true;
}

BOOL COleDateTime::CheckRange() {
  if (!DateInRange(m_dt)) m_status = invalid;
  return m_status == valid;
}
