// Win32-style clocks and calendar records: monotonic tick counts, SYSTEMTIME and FILETIME
// (100-ns units since 1601-01-01) and their conversions.
#pragma once

#include <ctime>

#include "compat/system/Win32Types.h"

// 100-ns units from 1601-01-01 to 1970-01-01.
constexpr ULONGLONG FILETIME_EPOCH_OFFSET = 116444736000000000ull;

// The layer's zone record (120 bytes): the zone's bias in seconds west of UTC and its
// POSIX-style name; the rest is zero.
struct TIME_ZONE_INFORMATION {
  LONGLONG Bias;
  char StandardName[32];
  BYTE Reserved[80];
};
static_assert(sizeof(TIME_ZONE_INFORMATION) == 120, "the zone record is 120 bytes");
typedef TIME_ZONE_INFORMATION* LPTIME_ZONE_INFORMATION;

// Nanoseconds on the monotonic clock since the process's first clock query (which returns 0).
ULONGLONG getTimestampNanosecs();
// Milliseconds on the same base: the clock of every time-out. 64 bits, so it never wraps.
ULONGLONG GetTickCount();
// Milliseconds since boot (suspend included), wrapping after 2^32.
DWORD timeGetTime();

// Now, broken down in local time / UTC, to the whole second (milliseconds 0).
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTime(SYSTEMTIME* st);
// Now, to the whole second.
void GetSystemTimeAsFileTime(FILETIME* ft);

void MillisecondsToFileTime(unsigned long ms, FILETIME* ft);
// Whole seconds since 1970 (earlier FILETIMEs give negative seconds, rounded down).
time_t FileTimeToEpoch(FILETIME ft);
// UTC breakdown, milliseconds 0; false for a FILETIME with its top bit set (late in year 30828 and after).
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
// The fields read as UTC, milliseconds dropped; false for a record that is no calendar time
// (month, day, hour, minute or second out of range, or a year before 1601).
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
// Local to UTC and back by the zone's standard offset, whole seconds.
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);

// Bias and POSIX-style name of the process's zone; returns 0 (0xFFFFFFFF for a null record).
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* tzi);

void fillSystemTimeWithLinuxTm(SYSTEMTIME* st, const struct tm* t);
// Sets year, month, weekday, day, hour, minute and second of t; other fields untouched.
void fillLinuxTmWithWinSystemTime(struct tm* t, const SYSTEMTIME* st);
