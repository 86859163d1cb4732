/*
 * Extends COleDateTime with a millisecond field kept beside the day-count value m_dt. Constructors
 * and setters fill the date through the base class and the milliseconds separately; arithmetic
 * carries milliseconds into whole seconds before applying a COleDateTimeSpan, and comparisons
 * compare dates to the second, then milliseconds. Current times come from a single wall-clock
 * reading through a replaceable clock function. Tick values are 100-nanosecond units counted from
 * the 1970 epoch.
 */
#include "compat/time/CDateTime.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sys/time.h>

#include "compat/strings/CString.h"
#include "compat/time/Clocks.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMillisecond = 10000;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Division rounding toward minus infinity: FloorDiv(-7, 2) is -4 where a / b gives -3.
  if ((a % b) != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// UTC breakdown of a time_t into a date; invalid (value kept) when it has none.
void SetFromUtc(COleDateTime& dt, time_t seconds) {
  struct tm t;
  // gmtime_r fails for seconds it cannot break down; years past 9999 are refused as well.
  if (!gmtime_r(&seconds, &t) || t.tm_year > 9999 - 1900) {
    dt.m_status = COleDateTime::invalid;
    return;
  }
  dt.SetDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace

int CDateTime::NowMillisecond() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // Only the sub-second part: tv_usec 123456 gives 123.
  return static_cast<int>((tv.tv_usec / 1000) % 1000);
}

// The unsigned cast folds negatives above 999, so -1 and 1000 both mean the current millisecond.
int CDateTime::MillisecondOrNow(int ms) { return static_cast<unsigned>(ms) > 999u ? NowMillisecond() : ms; }

CDateTime::CDateTime(const COleDateTime& dt, int ms) : COleDateTime(dt), m_nMillisecond(MillisecondOrNow(ms)) {}

CDateTime::CDateTime(int year, int month, int day, int hour, int minute, int second, int ms) : m_nMillisecond(0) {
  SetDateTime(year, month, day, hour, minute, second, ms);
}

CDateTime::CDateTime(long ticks) : m_nMillisecond(0) { *this = ticks; }

CDateTime::CDateTime(const char* text, unsigned, unsigned) : m_nMillisecond(0) {
  // A failed parse resets the day count to 0.0, which with milliseconds 0 is what IsEmpty reports
  // as empty.
  if (!COleDateTime::ParseDateTime(text)) m_dt = 0.0;
}

// The date is the file time read as UTC, but the milliseconds are the clock's at construction.
CDateTime::CDateTime(const FILETIME& ft) : m_nMillisecond(NowMillisecond()) { SetFromUtc(*this, FileTimeToEpoch(ft)); }

CDateTime::CDateTime(const SYSTEMTIME& st) : m_nMillisecond(NowMillisecond()) {
  // st.wMilliseconds is not used; the millisecond comes from the clock at construction.
  COleDateTime::SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

CDateTime& CDateTime::operator=(double dt) {
  COleDateTime::operator=(dt);
  // A bare day-count value carries no milliseconds, so they are zeroed.
  m_nMillisecond = 0;
  return *this;
}

CDateTime& CDateTime::operator=(long ticks) {
  // Rounded down, so that ticks before 1970 still give a millisecond 0..999 (-1.5 s is
  // 2 s before 1970 plus 500 ms, not 1 s before it minus 500 ms).
  const int64_t ms = FloorDiv(ticks, kTicksPerMillisecond);
  // Example: ticks -15,000,000 (-1.5 s) give ms -1500; FloorDiv(-1500, 1000) is -2, so the
  // millisecond is -1500 + 2000 = 500 and the seconds are FloorDiv(-15000000, 10000000) = -2.
  m_nMillisecond = static_cast<int>(ms - FloorDiv(ms, 1000) * 1000);
  const time_t seconds = static_cast<time_t>(FloorDiv(ticks, kTicksPerSecond));
  COleDateTime::operator=(seconds);
  return *this;
}

namespace {

// Null means gettimeofday; atomic so the clock can be replaced while other threads read the time.
std::atomic<CDateTime::WallClock> g_wallClock{nullptr};

timeval ReadWallClock() {
  timeval tv{};
  CDateTime::WallClock clock = g_wallClock.load();
  if (clock)
    clock(&tv, nullptr);
  else
    gettimeofday(&tv, nullptr);
  return tv;
}

}  // namespace

void CDateTime::SetWallClock(WallClock clock) { g_wallClock = clock; }

// time() reads the coarse clock, which lags gettimeofday by up to a tick: its second and a
// separate reading's millisecond could give a time almost a second early just after a second
// begins. Both come from the one reading instead.
CDateTime CDateTime::GetCurrentTime() {
  const timeval tv = ReadWallClock();
  COleDateTime now;
  now = static_cast<time_t>(tv.tv_sec);
  // tv_usec / 1000 is always 0..999, so MillisecondOrNow keeps it instead of reading the clock
  // again.
  return CDateTime(now, static_cast<int>(tv.tv_usec / 1000));
}

CDateTime CDateTime::GetCurrentTimeUTC() {
  const timeval tv = ReadWallClock();
  CDateTime now;
  SetFromUtc(now, static_cast<time_t>(tv.tv_sec));
  // Set after SetFromUtc, so the milliseconds are filled even when the date came out invalid.
  now.m_nMillisecond = static_cast<int>(tv.tv_usec / 1000);
  return now;
}

int CDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  COleDateTime::SetDateTime(year, month, day, hour, minute, second);
  m_nMillisecond = MillisecondOrNow(ms);
  // Returns the base status; the millisecond is set even when the date is invalid.
  return m_status;
}

int CDateTime::SetTime(int hour, int minute, int second, int ms) {
  // 1899-12-30 is day 0 of the OLE day count, so only the time of day remains.
  return SetDateTime(1899, 12, 30, hour, minute, second, ms);
}

// Unlike the text constructor, a failed parse here does not reset m_dt to 0.0, and the
// milliseconds are kept.
bool CDateTime::ParseDateTime(const char* text, unsigned, unsigned) { return COleDateTime::ParseDateTime(text); }

void CDateTime::SetMillis() { m_nMillisecond = NowMillisecond(); }

LONGLONG CDateTime::GetAbsoluteTime() const {
  struct tm t;
  // 0 when the day count cannot be broken down.
  if (!_AfxTmFromOleDate(m_dt, t)) return 0;
  _AfxTmConvertToStandardFormat(t);
  // -1 lets mktime work out daylight saving, so the broken-down time is taken as local time.
  t.tm_isdst = -1;
  const time_t seconds = mktime(&t);
  // Example: mktime result 1 and 250 ms give 10,000,000 + 2,500,000 = 12,500,000 ticks.
  return static_cast<LONGLONG>(seconds) * kTicksPerSecond + static_cast<LONGLONG>(m_nMillisecond) * kTicksPerMillisecond;
}

long CDateTime::DifferenceInMillis(const CDateTime& other, int absolute) const {
  // Ticks divided by 10,000: a 1.5 s difference gives 15,000,000 / 10,000 = 1500.
  long diff = static_cast<long>((GetAbsoluteTime() - other.GetAbsoluteTime()) / kTicksPerMillisecond);
  if (absolute && diff < 0) diff = -diff;
  return diff;
}

bool CDateTime::GetAsSystemTime(SYSTEMTIME& st) const {
  // Only the day count's range counts here, not the status.
  COleDateTime value(m_dt);
  return value.GetAsSystemTime(st);
}

bool CDateTime::GetAsFileTime(FILETIME& ft) const {
  SYSTEMTIME st;
  // SystemTimeToFileTime runs only when the SYSTEMTIME conversion succeeded.
  return GetAsSystemTime(st) && SystemTimeToFileTime(&st, &ft);
}

CString CDateTime::FormatGeneric() const { return Format("%Y-%m-%d %H:%M:%S"); }

DWORD CDateTime::GetRelativeTickCount() const {
  // Unsigned throughout: day 31 already passes 2^31 milliseconds.
  const DWORD seconds = static_cast<DWORD>(GetDay()) * 86400u + static_cast<DWORD>(GetHour()) * 3600u +
                        static_cast<DWORD>(GetMinute()) * 60u + static_cast<DWORD>(GetSecond());
  // Example: day 31 at 23:59:59 with 999 ms gives 2,764,799 * 1000 + 999 = 2,764,799,999, still
  // below 2^32.
  return seconds * 1000u + static_cast<DWORD>(m_nMillisecond);
}

void CDateTime::Reset() {
  m_dt = 0.0;
  m_nMillisecond = 0;
}

// Compared to the nearest second, so a day count within half a second of 0.0 still counts as empty
// when the milliseconds are 0.
bool CDateTime::IsEmpty() const { return CompareDates(m_dt, 0.0) == 0 && m_nMillisecond == 0; }

CDateTime CDateTime::operator+(const COleDateTimeSpan& span) const {
  // The copy keeps the milliseconds; only the base value moves by the span.
  CDateTime result(*this);
  result += span;
  return result;
}

CDateTime CDateTime::operator-(const COleDateTimeSpan& span) const {
  CDateTime result(*this);
  result -= span;
  return result;
}

CDateTime& CDateTime::operator+=(const COleDateTimeSpan& span) {
  // The base result is a COleDateTime; assigning it back leaves m_nMillisecond unchanged.
  COleDateTime::operator=(COleDateTime::operator+(span));
  return *this;
}

CDateTime& CDateTime::operator-=(const COleDateTimeSpan& span) {
  COleDateTime::operator=(COleDateTime::operator-(span));
  return *this;
}

COleDateTimeSpan CDateTime::operator-(const CDateTime& other) const { return COleDateTime::operator-(other); }

CDateTime CDateTime::AddMillis(unsigned long long ms, bool longForm) const {
  // Example: 999 ms now plus 2,500 ms gives newMs 500 + 999 = 1499, above 999, so seconds becomes
  // 3 and newMs 499.
  long long newMs = static_cast<long long>(ms % 1000) + m_nMillisecond;
  unsigned long long seconds = ms / 1000;
  if (newMs > 999) {
    ++seconds;
    newMs %= 1000;
  }
  COleDateTimeSpan span;
  // The long form splits the seconds into days, hours, minutes and seconds; the short form passes
  // them as one int, enough for the range of the int operators.
  if (longForm)
    span.SetDateTimeSpan(static_cast<long>(seconds / 86400), static_cast<int>((seconds / 3600) % 24),
                         static_cast<int>((seconds / 60) % 60), static_cast<int>(seconds % 60));
  else
    span.SetDateTimeSpan(0, 0, 0, static_cast<int>(seconds));
  // Passing 0 stops MillisecondOrNow from reading the clock; the real value is set on the next
  // line.
  CDateTime result(COleDateTime::operator+(span), 0);
  result.m_nMillisecond = static_cast<int>(newMs);
  return result;
}

CDateTime CDateTime::SubtractMillis(unsigned long long ms, bool longForm) const {
  long long newMs = static_cast<long long>(m_nMillisecond) - static_cast<long long>(ms % 1000);
  unsigned long long seconds = ms / 1000;
  // Example: 200 ms minus 1,300 ms gives newMs 200 - 300 = -100, so one more second is borrowed:
  // seconds 2, newMs 900.
  if (newMs < 0) {
    ++seconds;
    newMs += 1000;
  }
  COleDateTimeSpan span;
  if (longForm)
    span.SetDateTimeSpan(static_cast<long>(seconds / 86400), static_cast<int>((seconds / 3600) % 24),
                         static_cast<int>((seconds / 60) % 60), static_cast<int>(seconds % 60));
  else
    span.SetDateTimeSpan(0, 0, 0, static_cast<int>(seconds));
  CDateTime result(COleDateTime::operator-(span), 0);
  result.m_nMillisecond = static_cast<int>(newMs);
  return result;
}

// Magnitudes are taken unsigned so that the most negative argument has one too.
CDateTime CDateTime::operator+(long ms) const {
  // Example: ms = -1500 becomes SubtractMillis(1500, true), one second and 500 ms back.
  return ms < 0 ? SubtractMillis(0ull - static_cast<unsigned long long>(ms), true)
                : AddMillis(static_cast<unsigned long long>(ms), true);
}

CDateTime CDateTime::operator-(long ms) const {
  return ms < 0 ? AddMillis(0ull - static_cast<unsigned long long>(ms), true)
                : SubtractMillis(static_cast<unsigned long long>(ms), true);
}

CDateTime CDateTime::operator+(int ms) const {
  // The int forms use the short span form; otherwise they match the long ones.
  return ms < 0 ? SubtractMillis(0ull - static_cast<unsigned long long>(ms), false)
                : AddMillis(static_cast<unsigned long long>(ms), false);
}

CDateTime CDateTime::operator-(int ms) const {
  return ms < 0 ? AddMillis(0ull - static_cast<unsigned long long>(ms), false)
                : SubtractMillis(static_cast<unsigned long long>(ms), false);
}

int CDateTime::CompareDates(double a, double b) {
  double dayA, dayB;
  const double partA = std::modf(a, &dayA);
  const double partB = std::modf(b, &dayB);
  if (dayA != dayB) return dayA > dayB ? 1 : -1;
  // Each fraction is rounded to the nearest second and its sign ignored, so values under half a
  // second apart on the same day compare equal.
  const double secondsA = std::trunc(std::fabs(partA) * 86400.0 + 0.5);
  const double secondsB = std::trunc(std::fabs(partB) * 86400.0 + 0.5);
  if (secondsA != secondsB) return secondsA > secondsB ? 1 : -1;
  return 0;
}

bool CDateTime::operator==(const CDateTime& other) const {
  return CompareDates(m_dt, other.m_dt) == 0 && m_nMillisecond == other.m_nMillisecond;
}

bool CDateTime::operator!=(const CDateTime& other) const { return !(*this == other); }

bool CDateTime::operator<(const CDateTime& other) const {
  const int c = CompareDates(m_dt, other.m_dt);
  // Within the same second the milliseconds decide.
  return c != 0 ? c < 0 : m_nMillisecond < other.m_nMillisecond;
}

bool CDateTime::operator>(const CDateTime& other) const {
  const int c = CompareDates(m_dt, other.m_dt);
  return c != 0 ? c > 0 : m_nMillisecond > other.m_nMillisecond;
}

bool CDateTime::operator<=(const CDateTime& other) const {
  const int c = CompareDates(m_dt, other.m_dt);
  // An earlier second, or the same second with equal or fewer milliseconds.
  return c != 0 ? c < 0 : m_nMillisecond <= other.m_nMillisecond;
}

bool CDateTime::operator>=(const CDateTime& other) const {
  const int c = CompareDates(m_dt, other.m_dt);
  return c != 0 ? c > 0 : m_nMillisecond >= other.m_nMillisecond;
}
