// The recorder's fixed list of 37 whole- and part-hour time zones, and the mapping of the
// process's zone (the C library's standard offset, so daylight saving time is not considered)
// onto it.
#pragma once

#include <string>
#include <sys/time.h>

class CORVEXTime {
 public:
  struct ZoneOffset {
    long seconds;  // west of UTC
    int id;
  };
  struct ZoneName {
    int id;
    const char* posixName;    // "CST-1:00:00": hours west with the POSIX sign
    const char* gmtLabel;     // "GMT+01:00": offset east of UTC
    const char* zoneName;     // zone database name
    const char* description;
  };
  static constexpr int c_zoneCount = 37;
  // Indexed by zone id; one more row {0, 0} ends the offset table.
  static const ZoneOffset c_zoneOffsets[c_zoneCount + 1];
  static const ZoneName c_zoneNames[c_zoneCount];

  // How the machine's clock is set. Tests install their own so that nothing ever changes the
  // host's time; null restores settimeofday.
  typedef int (*SetClockFn)(const struct timeval* tv);
  static void SetClockFunction(SetClockFn fn);

  CORVEXTime();
  virtual ~CORVEXTime();

  // Row of the process's zone, or -1 (with a warning) when the table does not list it.
  int LinuxTimezoneToOrvexID();
  // Seconds west of UTC of the process's standard time, or -1 when the zone is not listed.
  long GetTzInSeconds();
  // POSIX-style name of the process's zone ("CST-1:00:00"), or "" when not listed.
  std::string GetTimeZone();

  // Hours east of UTC read from a POSIX-style name (the process's zone when empty); 0 when
  // the name cannot be read.
  int GetSandardTimeZone(std::string zone);

  // Set the machine's clock to the local time given; 1 on success, 0 on failure (logged).
  int SetManualDateTime(int year, int month, int day, int hour, int minute, int second);
  // The same from "MMDDhhmmYYYY.ss".
  int SetDateTime(const char* text);

  // Not available here: log and return 0.
  int ChangeManualTimeSetting();
  int GetDSTTime();
  int SetDSTTime();
  int IsInDSTScope();

  // "YYYY-MM-DD hh:mm:ss" of the UTC time of t, shifted by the zone's offset from local time.
  std::string localTimeToUtc(long t, int);
  // "YYYY-MM-DD hh:mm:ss" UTC text to the zone's local standard time; "" when it cannot be read.
  std::string UTCToLocalDstTime(const std::string& utc);
  // The local time now as "YYYY-MM-DD hh:mm:ss".
  std::string GetCurrentTime();
  // The local time now followed by the zone's GMT label; 0 (logged) when the zone is not listed.
  int GetCameraLocalTimeWithTimezone(std::string& text);
  int GetSystemTime(std::string& time, std::string& gmtLabel);
  // Fills the description "(GMT label) description", names and current time of the zone;
  // 0 (logged) when the zone is not listed.
  int GetDateTimeSettings();
  // Sets the machine's zone to the row with this POSIX-style name through timedatectl.
  int SetTimeZone(const char* posixName);
  void SetTimezoneEffect();

  int m_nTimeMode;
  std::string m_strCurrentTime;
  std::string m_strZoneDescription;
  std::string m_strPosixName;
  std::string m_strZoneName;
  int m_nZoneId;
  int m_nDaylight;
};
