/*
 * Maps the process's time zone onto a fixed table of 37 zones and reads and sets the machine's
 * clock and zone. Each query first takes the C library's standard offset through ProcessZoneOffset
 * and finds its row with RowOfOffset. That row indexes both c_zoneOffsets and c_zoneNames, whose
 * rows share the same id. Clock changes go through SetClock, which tests can redirect.
 */
#include "compat/time/CORVEXTime.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "compat/time/CTime.h"
#include "compat/system/Logger.h"

namespace {

const char* const kLogFile = "../CommonL/ORVEXTime";

// Atomic, so a test can install or remove its hook while other threads set the clock.
std::atomic<CORVEXTime::SetClockFn> g_setClock{nullptr};

int SetClock(const struct timeval* tv) {
  CORVEXTime::SetClockFn fn = g_setClock.load();
  // The null zone argument leaves the kernel's zone setting untouched.
  return fn ? fn(tv) : settimeofday(tv, nullptr);
}

// Row of a standard offset (seconds west of UTC), or -1.
int RowOfOffset(long seconds) {
  // The first matching row wins; offset 0 gives row 12, and the ending {0, 0} row is never reached
  // because the loop stops at c_zoneCount.
  for (int i = 0; i < CORVEXTime::c_zoneCount; ++i)
    if (CORVEXTime::c_zoneOffsets[i].seconds == seconds) return i;
  return -1;
}

long ProcessZoneOffset() {
  // tzset rereads TZ on each call, so a changed environment is seen; timezone then holds the
  // standard offset in seconds west, which excludes daylight saving.
  tzset();
  return timezone;
}

// Signed offset of a POSIX-style name in seconds west of UTC ("CST-5:30:00" gives -19800).
bool ReadPosixOffset(const std::string& name, long& west) {
  char sign = 0;
  int hours = 0, minutes = 0;
  // A name that is not listed (GetTimeZone gives "") fails the scan, so callers return "".
  if (sscanf(name.c_str(), "CST%c%02d:%02d", &sign, &hours, &minutes) != 3 || (sign != '+' && sign != '-'))
    return false;
  west = (hours * 3600L + minutes * 60L) * (sign == '+' ? 1 : -1);
  return true;
}

// "YYYY-MM-DD hh:mm:ss" of a breakdown.
std::string TmText(const struct tm& t) {
  char text[96];
  // Fields are widened to long for %ld; snprintf cuts any unusually long output to the buffer.
  snprintf(text, sizeof text, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld", long(t.tm_year) + 1900, long(t.tm_mon) + 1,
           long(t.tm_mday), long(t.tm_hour), long(t.tm_min), long(t.tm_sec));
  return text;
}

std::string LocalNowText() {
  const time_t now = time(nullptr);
  struct tm t;
  if (!localtime_r(&now, &t)) return std::string();
  return TmText(t);
}

}  // namespace

// Seconds west of UTC with the row's id; rows 0 to 25 are whole hours from +12 h down to -13 h,
// and rows 26 to 36 are part-hour zones.
const CORVEXTime::ZoneOffset CORVEXTime::c_zoneOffsets[CORVEXTime::c_zoneCount + 1] = {
    {43200, 0},   {39600, 1},   {36000, 2},   {32400, 3},   {28800, 4},   {25200, 5},   {21600, 6},
    {18000, 7},   {14400, 8},   {10800, 9},   {7200, 10},   {3600, 11},   {0, 12},      {-3600, 13},
    {-7200, 14},  {-10800, 15}, {-14400, 16}, {-18000, 17}, {-21600, 18}, {-25200, 19}, {-28800, 20},
    {-32400, 21}, {-36000, 22}, {-39600, 23}, {-43200, 24}, {-46800, 25}, {34200, 26},  {12600, 27},
    {-12600, 28}, {-16200, 29}, {-19800, 30}, {-20700, 31}, {-23400, 32}, {-31500, 33}, {-34200, 34},
    {-37800, 35}, {-45900, 36}, {0, 0},
};

// Row i holds id i and matches c_zoneOffsets[i]: row 30, "CST-5:30:00", pairs with -19800.
const CORVEXTime::ZoneName CORVEXTime::c_zoneNames[CORVEXTime::c_zoneCount] = {
    {0, "CST+12:00:00", "GMT-12:00", "Etc/GMT+12", "Baker Island, Howland Island"},
    {1, "CST+11:00:00", "GMT-11:00", "Pacific/Niue", "Samoa, Niue"},
    {2, "CST+10:00:00", "GMT-10:00", "US/Hawaii", "Hawaii"},
    {3, "CST+9:00:00", "GMT-09:00", "US/Alaska", "Alaska"},
    {4, "CST+8:00:00", "GMT-08:00", "US/Pacific", "Pacific Time (US & Canada), Baja California"},
    {5, "CST+7:00:00", "GMT-07:00", "US/Mountain", "Mountain Time (US & Canada)"},
    {6, "CST+6:00:00", "GMT-06:00", "US/Central", "Central Time (US & Canada)"},
    {7, "CST+5:00:00", "GMT-05:00", "US/Eastern", "Eastern Time (US & Canada)"},
    {8, "CST+4:00:00", "GMT-04:00", "Canada/Atlantic", "Atlantic Time (Canada)"},
    {9, "CST+3:00:00", "GMT-03:00", "America/Montevideo", "Brasilia, Montevideo, Cayenne, Fortaleza"},
    {10, "CST+2:00:00", "GMT-02:00", "Atlantic/South_Georgia", "South Georgia and the South Sandwich Islands"},
    {11, "CST+1:00:00", "GMT-01:00", "Atlantic/Azores", "Azores"},
    {12, "CST+0:00:00", "GMT-00:00", "Greenwich", "Greenwich Mean Time, Lisbon, London"},
    {13, "CST-1:00:00", "GMT+01:00", "Europe/Paris", "Madrid, Paris, Berlin, Rome, Vienna"},
    {14, "CST-2:00:00", "GMT+02:00", "Europe/Sofia", "Sofia, Tallinn, Vilnius"},
    {15, "CST-3:00:00", "GMT+03:00", "Europe/Moscow", "Kuwait, Baghdad, Moscow, St. Petersburg"},
    {16, "CST-4:00:00", "GMT+04:00", "Asia/Yerevan", "Yerevan, Tbilisi, Port Louis"},
    {17, "CST-5:00:00", "GMT+05:00", "Asia/Karachi", "Karachi, Tashkent, Yekaterinburg"},
    {18, "CST-6:00:00", "GMT+06:00", "Asia/Dhaka", "Dhaka, Astana, Novosibirsk, Yangon"},
    {19, "CST-7:00:00", "GMT+07:00", "Asia/Bangkok", "Bangkok, Hanoi, Jakarta"},
    {20, "CST-8:00:00", "GMT+08:00", "Asia/Singapore", "Beijing, Hong Kong, Singapore, Taipei"},
    {21, "CST-9:00:00", "GMT+09:00", "Asia/Tokyo", "Seoul, Osaka, Tokyo"},
    {22, "CST-10:00:00", "GMT+10:00", "Australia/Sydney", "Canberra, Melbourne, Sydney, Brisbane"},
    {23, "CST-11:00:00", "GMT+11:00", "Asia/Magadan", "Magadan, Solomon Islands., New Caledonia"},
    {24, "CST-12:00:00", "GMT+12:00", "Pacific/Auckland", "Auckland, Suva, Petropavlovsk-Kamchatsky"},
    {25, "CST-13:00:00", "GMT+13:00", "Etc/GMT-13", "Nuku\xE2\x80\x99" "alofa"},
    {26, "CST+9:30:00", "GMT-09:30", "Pacific/Marquesas", "Marquesas Islands"},
    {27, "CST+3:30:00", "GMT-03:30", "Canada/Newfoundland", "southeastern Labrador, Newfoundland"},
    {28, "CST-3:30:00", "GMT+03:30", "Asia/Tehran", "Tehran"},
    {29, "CST-4:30:00", "GMT+04:30", "Asia/Kabul", "Kabul"},
    {30, "CST-5:30:00", "GMT+05:30", "Asia/Kolkata", "Chennai, Kolkata, Mumbai, New Delhi"},
    {31, "CST-5:45:00", "GMT+05:45", "Asia/Kathmandu", "Kathmandu"},
    {32, "CST-6:30:00", "GMT+06:30", "Asia/Rangoon", "Rangoon"},
    {33, "CST-8:45:00", "GMT+08:45", "Australia/Eucla", "Eucla"},
    {34, "CST-9:30:00", "GMT+09:30", "Australia/Adelaide", "Adelaide, Darwin"},
    {35, "CST-10:30:00", "GMT+10:30", "Australia/Lord_Howe", "Lord Howe Island"},
    {36, "CST-12:45:00", "GMT+12:45", "Pacific/Chatham", "Chatham Islands"},
};

void CORVEXTime::SetClockFunction(SetClockFn fn) { g_setClock.store(fn); }

// Zone id 12 is the row with offset 0, kept until GetDateTimeSettings reads the real zone.
CORVEXTime::CORVEXTime() : m_nTimeMode(0), m_nZoneId(12), m_nDaylight(0) {}

CORVEXTime::~CORVEXTime() {}

int CORVEXTime::LinuxTimezoneToOrvexID() {
  const long tz = ProcessZoneOffset();
  const int row = RowOfOffset(tz);
  if (row < 0)
    LogOutputLevel(4, kLogFile, __LINE__, __func__, "CORVEXTime::GetTimeZone(): mo match for timezone %ld", tz);
  return row;
}

long CORVEXTime::GetTzInSeconds() {
  const int row = LinuxTimezoneToOrvexID();
  // The table value equals the process offset when found; -1 second is no row's offset, so it
  // cannot be confused with a zone.
  return row < 0 ? -1 : c_zoneOffsets[row].seconds;
}

std::string CORVEXTime::GetTimeZone() {
  const long tz = ProcessZoneOffset();
  const int row = RowOfOffset(tz);
  if (row < 0) {
    LogOutputLevel(4, kLogFile, __LINE__, "GetTimeZone", "CORVEXTime::GetTimeZone(): mo match for timezone %ld", tz);
    return std::string();
  }
  return c_zoneNames[row].posixName;
}

// The parameter is a copy, so the empty case is replaced locally.
int CORVEXTime::GetSandardTimeZone(std::string zone) {
  if (zone.empty()) zone = GetTimeZone();
  char sign = 0;
  int hours = 0;
  // Minutes are not read: "CST-5:30:00" gives 5 and "CST+3:30:00" gives -3.
  if (sscanf(zone.c_str(), "CST%c%02d:", &sign, &hours) != 2) return 0;
  return sign == '+' ? -hours : hours;
}

int CORVEXTime::SetManualDateTime(int year, int month, int day, int hour, int minute, int second) {
  struct timeval tv;
  // CTime turns the local fields into seconds since 1970; microseconds are zeroed so the clock
  // lands on the whole second.
  tv.tv_sec = CTime(year, month, day, hour, minute, second, -1).GetTime();
  tv.tv_usec = 0;
  if (SetClock(&tv) != 0) {
    LogOutputLevel(3, kLogFile, __LINE__, __func__, "SetDateTime: error %s", strerror(errno));
    return 0;
  }
  return 1;
}

int CORVEXTime::SetDateTime(const char* text) {
  int month = 0, day = 0, hour = 0, minute = 0, year = 0, second = 0;
  // A text that does not give all six fields sets nothing.
  if (!text || sscanf(text, "%02d%02d%02d%02d%04d.%02d", &month, &day, &hour, &minute, &year, &second) != 6) {
    LogOutputLevel(3, kLogFile, __LINE__, __func__, "SetDateTime: error %s", strerror(EINVAL));
    return 0;
  }
  return SetManualDateTime(year, month, day, hour, minute, second);
}

// This method and the three after it only log at level 2 and report 0.
int CORVEXTime::ChangeManualTimeSetting() {
  LogOutputLevel(2, kLogFile, __LINE__, __func__, "Function not implemented.");
  return 0;
}

int CORVEXTime::GetDSTTime() {
  LogOutputLevel(2, kLogFile, __LINE__, __func__, "Function not implemented.");
  return 0;
}

int CORVEXTime::SetDSTTime() {
  LogOutputLevel(2, kLogFile, __LINE__, __func__, "Function not implemented.");
  return 0;
}

int CORVEXTime::IsInDSTScope() {
  LogOutputLevel(2, kLogFile, __LINE__, __func__, "Function not implemented.");
  return 0;
}

// The int argument is unused. The result is the process-local breakdown of t plus the zone's
// seconds west; it is empty when the zone is not listed.
std::string CORVEXTime::localTimeToUtc(long t, int) {
  long west;
  if (!ReadPosixOffset(GetTimeZone(), west)) return std::string();
  const time_t shifted = static_cast<time_t>(t + west);
  struct tm parts;
  if (!localtime_r(&shifted, &parts)) return std::string();
  return TmText(parts);
}

std::string CORVEXTime::UTCToLocalDstTime(const std::string& utc) {
  int year, month, day, hour, minute, second;
  if (sscanf(utc.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6)
    return std::string();
  long west;
  if (!ReadPosixOffset(GetTimeZone(), west)) return std::string();
  struct tm t;
  // Fields not filled, such as the day of the week and the daylight flag, must be zero; timegm
  // reads the fields as UTC whatever the process zone is.
  std::memset(&t, 0, sizeof t);
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // The whole offset, minutes included: half- and quarter-hour zones are in the table too.
  const time_t local = timegm(&t) - west;
  struct tm parts;
  if (!gmtime_r(&local, &parts)) return std::string();
  // 00:00:00 UTC with "CST-5:30:00" (west -19800) becomes 05:30:00.
  return TmText(parts);
}

// Empty when the local breakdown fails.
std::string CORVEXTime::GetCurrentTime() { return LocalNowText(); }

int CORVEXTime::GetCameraLocalTimeWithTimezone(std::string& text) {
  std::string time, label;
  if (!GetSystemTime(time, label)) return 0;
  // Gives the local time, one blank, then a label such as "GMT+05:30".
  text = time + " " + label;
  return 1;
}

int CORVEXTime::GetSystemTime(std::string& time, std::string& gmtLabel) {
  const int row = LinuxTimezoneToOrvexID();
  const std::string now = LocalNowText();
  // Both outputs are left untouched on failure.
  if (row < 0 || now.empty()) {
    LogOutputLevel(3, kLogFile, __LINE__, __func__, "GetCameraLocalTimeWithTimezone fail");
    return 0;
  }
  time = now;
  gmtLabel = c_zoneNames[row].gmtLabel;
  return 1;
}

int CORVEXTime::GetDateTimeSettings() {
  const int row = LinuxTimezoneToOrvexID();
  if (row < 0) {
    LogOutputLevel(3, kLogFile, __LINE__, __func__, "Invalid timezone");
    return 0;
  }
  const ZoneName& zone = c_zoneNames[row];
  // The id equals the row. The description reads like "(GMT+01:00) Madrid, Paris, Berlin, Rome,
  // Vienna". m_nTimeMode and m_nDaylight are not changed.
  m_nZoneId = zone.id;
  m_strZoneDescription = std::string("(") + zone.gmtLabel + ") " + zone.description;
  m_strPosixName = zone.posixName;
  m_strZoneName = zone.zoneName;
  m_strCurrentTime = LocalNowText();
  return 1;
}

int CORVEXTime::SetTimeZone(const char* posixName) {
  const ZoneName* match = nullptr;
  if (posixName)
    for (const ZoneName& zone : c_zoneNames)
      if (std::strcmp(zone.posixName, posixName) == 0) match = &zone;
  if (!match) {
    // A null name finds no row and is logged as "".
    LogOutputLevel(3, kLogFile, __LINE__, __func__, "SetTimeZone: could not find match for %s",
                   posixName ? posixName : "");
    return 0;
  }
  // The command holds only a name from the table, never the caller's text.
  char command[1024];
  snprintf(command, sizeof command, "%s %s", "sudo /usr/bin/timedatectl set-timezone", match->zoneName);
  // system runs the command through the shell, so any nonzero status, whether from the command or
  // the shell, fails the call.
  if (system(command) != 0) {
    LogOutputLevel(3, kLogFile, __LINE__, __func__, "SetTimeZone: system fail to set TZ for %s", posixName);
    LogOutputLevel(3, kLogFile, __LINE__, __func__, "Command: %s", command);
    return 0;
  }
  return 1;
}

// Does nothing.
void CORVEXTime::SetTimezoneEffect() {}
