#include "compat/time/Clocks.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <sys/time.h>

#include "compat/time/CORVEXTime.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMillisecond = 10000;

// The monotonic reading of the first clock query; 0 until it is taken.
std::atomic<uint64_t> g_clockBase{0};

uint64_t ReadClockNs(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t ToU64(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

void FromU64(uint64_t v, FILETIME* ft) {
  ft->dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFFu);
  ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

// Seconds since 1970, rounded down, so a FILETIME before 1970 gives a negative count instead
// of a wrapped unsigned one.
int64_t FileTimeSeconds(const FILETIME& ft) {
  const uint64_t value = ToU64(ft);
  if (value >= FILETIME_EPOCH_OFFSET) return static_cast<int64_t>((value - FILETIME_EPOCH_OFFSET) / kTicksPerSecond);
  const uint64_t before = FILETIME_EPOCH_OFFSET - value;
  return -static_cast<int64_t>((before + kTicksPerSecond - 1) / kTicksPerSecond);
}

// False when the moment lies before 1601 or beyond what 64 bits of FILETIME hold.
bool SecondsToFileTime(int64_t seconds, FILETIME* ft) {
  const int64_t minSeconds = -static_cast<int64_t>(FILETIME_EPOCH_OFFSET / kTicksPerSecond);
  const int64_t maxSeconds = static_cast<int64_t>((UINT64_MAX - FILETIME_EPOCH_OFFSET) / kTicksPerSecond);
  if (seconds < minSeconds || seconds > maxSeconds) return false;
  FromU64(static_cast<uint64_t>(seconds * kTicksPerSecond) + FILETIME_EPOCH_OFFSET, ft);
  return true;
}

// The C library's standard offset of the process's zone, in seconds west of UTC.
long LibraryZoneOffset() {
  tzset();
  return timezone;
}

// The zone offset of FileTimeToLocalFileTime, read once per process. Whether it has been read
// is kept apart from the value: -1 is also what the zone table answers for a zone it does not
// list, and such a zone must neither be looked up (and warned about) on every call nor shift
// times by one second. For it the C library's own offset serves.
std::atomic<bool> g_zoneOffsetRead{false};
std::atomic<long> g_zoneOffset{0};

long CachedZoneOffset() {
  if (g_zoneOffsetRead.load(std::memory_order_acquire)) return g_zoneOffset.load(std::memory_order_relaxed);
  long offset = CORVEXTime().GetTzInSeconds();
  if (offset == -1) offset = LibraryZoneOffset();
  g_zoneOffset.store(offset, std::memory_order_relaxed);
  g_zoneOffsetRead.store(true, std::memory_order_release);
  return offset;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

ULONGLONG getTimestampNanosecs() {
  const uint64_t now = ReadClockNs(CLOCK_MONOTONIC);
  uint64_t base = g_clockBase.load(std::memory_order_acquire);
  if (base == 0) {
    if (g_clockBase.compare_exchange_strong(base, now, std::memory_order_acq_rel)) return 0;
    // Another first caller won; its reading may be a little later than ours.
  }
  return now > base ? now - base : 0;
}

ULONGLONG GetTickCount() { return getTimestampNanosecs() / 1000000ull; }

DWORD timeGetTime() {
  timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<DWORD>(uint64_t(ts.tv_sec) * 1000ull + uint64_t(ts.tv_nsec) / 1000000ull);
}

void fillSystemTimeWithLinuxTm(SYSTEMTIME* st, const struct tm* t) {
  if (!st || !t) return;
  st->wYear = static_cast<WORD>(t->tm_year + 1900);
  st->wMonth = static_cast<WORD>(t->tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(t->tm_wday);
  st->wDay = static_cast<WORD>(t->tm_mday);
  st->wHour = static_cast<WORD>(t->tm_hour);
  st->wMinute = static_cast<WORD>(t->tm_min);
  st->wSecond = static_cast<WORD>(t->tm_sec);
  st->wMilliseconds = 0;
}

void fillLinuxTmWithWinSystemTime(struct tm* t, const SYSTEMTIME* st) {
  if (!t || !st) return;
  t->tm_year = st->wYear - 1900;
  t->tm_mon = st->wMonth - 1;
  t->tm_wday = st->wDayOfWeek;
  t->tm_mday = st->wDay;
  t->tm_hour = st->wHour;
  t->tm_min = st->wMinute;
  t->tm_sec = st->wSecond;
}

void GetLocalTime(SYSTEMTIME* st) {
  if (!st) return;
  const time_t now = time(nullptr);
  struct tm t;
  if (localtime_r(&now, &t)) fillSystemTimeWithLinuxTm(st, &t);
}

void GetSystemTime(SYSTEMTIME* st) {
  if (!st) return;
  const time_t now = time(nullptr);
  struct tm t;
  if (gmtime_r(&now, &t)) fillSystemTimeWithLinuxTm(st, &t);
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
  if (!ft) return;
  MillisecondsToFileTime(static_cast<unsigned long>(time(nullptr)) * 1000ul, ft);
}

void MillisecondsToFileTime(unsigned long ms, FILETIME* ft) {
  if (!ft) return;
  FromU64(uint64_t(ms) * uint64_t(kTicksPerMillisecond) + FILETIME_EPOCH_OFFSET, ft);
}

time_t FileTimeToEpoch(FILETIME ft) { return static_cast<time_t>(FileTimeSeconds(ft)); }

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  // As on Windows, a FILETIME with the top bit set (late in year 30828 and after) is no time.
  if (!ft || !st || ToU64(*ft) > 0x7FFFFFFFFFFFFFFFull) return FALSE;
  const time_t seconds = FileTimeSeconds(*ft);
  struct tm t;
  if (!gmtime_r(&seconds, &t) || t.tm_year + 1900L > 0xFFFF) return FALSE;
  fillSystemTimeWithLinuxTm(st, &t);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  if (!st || !ft) return FALSE;
  // timegm would quietly carry month 13 or hour 25 into a plausible but wrong time.
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (st->wYear < 1601 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wHour > 23 ||
      st->wMinute > 59 || st->wSecond > 59)
    return FALSE;
  const int days = kDays[st->wMonth - 1] + (st->wMonth == 2 && IsLeap(st->wYear) ? 1 : 0);
  if (st->wDay > days) return FALSE;
  struct tm t;
  std::memset(&t, 0, sizeof t);
  fillLinuxTmWithWinSystemTime(&t, st);
  return SecondsToFileTime(timegm(&t), ft) ? TRUE : FALSE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  if (!local || !utc) return FALSE;
  const time_t seconds = FileTimeSeconds(*local);
  struct tm t;
  if (!gmtime_r(&seconds, &t)) return FALSE;
  // The wall-clock fields read back as local standard time (gmtime leaves the daylight flag 0).
  t.tm_isdst = 0;
  return SecondsToFileTime(mktime(&t), utc) ? TRUE : FALSE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local) return FALSE;
  time_t seconds = static_cast<time_t>(FileTimeSeconds(*utc) - CachedZoneOffset());
  struct tm t;
  if (localtime_r(&seconds, &t)) {
    const time_t normalised = mktime(&t);
    if (normalised != static_cast<time_t>(-1) || seconds == static_cast<time_t>(-1)) seconds = normalised;
  }
  return SecondsToFileTime(seconds, local) ? TRUE : FALSE;
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* tzi) {
  if (!tzi) return 0xFFFFFFFFu;
  std::memset(tzi, 0, sizeof *tzi);
  CORVEXTime zone;
  long bias = zone.GetTzInSeconds();
  // A zone the table does not list still has a true bias; -1 s is none.
  if (bias == -1) bias = LibraryZoneOffset();
  tzi->Bias = bias;
  const std::string name = zone.GetTimeZone();
  std::strncpy(tzi->StandardName, name.c_str(), sizeof tzi->StandardName - 1);
  return 0;
}
