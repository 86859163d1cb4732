/*
 * Tests the time-zone layer against the process TZ. For each zone in kZones, three things must
 * agree with the zone's standard offset: the cached conversion of FileTimeToLocalFileTime,
 * CORVEXTime's table lookup (row, table seconds, POSIX name) and GetTimeZoneInformation. Zones
 * that the table lacks must warn in the journal. Other tests check the zone tables row by row, the
 * text conversions, the settings texts, the unimplemented calls, zone changes through a fake sudo,
 * and clock setting through the recording function that the TimeZoneClock fixture installs.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "TestKit.h"
#include "compat/time/CORVEXTime.h"
#include "compat/time/Clocks.h"

using testkit::FakeCalls;
using testkit::JournalCapture;

namespace {

using testkit::UseZone;

// Joins the two 32-bit halves into one 64-bit tick count, with the high half shifted up 32 bits.
ULONGLONG U64(const FILETIME& ft) { return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// FILETIME ticks are 100 ns each, so one second is 10^7 ticks.
constexpr ULONGLONG kTicksPerSecond = 10000000;
// A substring matched against journal entries; the full message, checked in
// UnlistedZoneWarningText, also ends with the offset in seconds.
const char* const kNoMatch = "CORVEXTime::GetTimeZone(): mo match for timezone";

// One test parameter. For a zone the table lacks, row and tableSeconds are -1 and posix is empty,
// while westSeconds still holds the real offset.
struct ZoneCase {
  const char* name;     // test name
  const char* tz;       // the process's TZ
  int row;              // -1: not in the table
  long tableSeconds;    // GetTzInSeconds
  const char* posix;    // GetTimeZone
  // Seconds west of UTC, positive behind UTC: NST+3:30 gives 3*3600 + 30*60 = 12600.
  long westSeconds;     // the zone's true standard offset
};

// The last two rows carry offsets that the expected row -1 marks as absent from the table; the
// rest cover whole, half and quarter hours, with positive and negative signs.
const ZoneCase kZones[] = {
    {"Utc", "UTC0", 12, 0, "CST+0:00:00", 0},
    {"CentralEurope", "CET-1", 13, -3600, "CST-1:00:00", -3600},
    {"CentralEuropeDaylight", "CET-1CEST,M3.5.0,M10.5.0/3", 13, -3600, "CST-1:00:00", -3600},
    {"Newfoundland", "NST+3:30", 27, 12600, "CST+3:30:00", 12600},
    {"Hawaii", "HST+10", 2, 36000, "CST+10:00:00", 36000},
    {"India", "IST-5:30", 30, -19800, "CST-5:30:00", -19800},
    {"Nepal", "NPT-5:45", 31, -20700, "CST-5:45:00", -20700},
    {"Chatham", "CHAST-12:45", 36, -45900, "CST-12:45:00", -45900},
    {"Tonga", "TOT-13", 25, -46800, "CST-13:00:00", -46800},
    {"LineIslands", "LINT-14", -1, -1, "", -50400},
    {"HalfHourWest", "XXX+0:30", -1, -1, "", 1800},
};

// Names the case by its zone in the test listing.
void PrintTo(const ZoneCase& z, std::ostream* os) { *os << z.tz; }

// Parameterized over kZones; the instantiation below names each instance after ZoneCase::name.
class TimeZonePerProcess : public testing::TestWithParam<ZoneCase> {};

}  // namespace

// One zone per test process: the offset FileTimeToLocalFileTime caches is read once per process.
TEST_P(TimeZonePerProcess, ZoneMapsToItsRowAndOffset) {
  const ZoneCase& z = GetParam();
  // TZ must be set before the first conversion, because that conversion fixes the cached offset
  // for the process.
  UseZone(z.tz);
  JournalCapture journal;

  // First the cached local conversion: a zone outside the table still converts by its true
  // offset, and is looked up (and warned about) once, not on every call.
  const ULONGLONG utcSeconds = 1712400000;
  // FILETIME_EPOCH_OFFSET plus seconds times 10^7 gives the tick count, which is split into its
  // low and high DWORDs.
  const FILETIME utc{static_cast<DWORD>(FILETIME_EPOCH_OFFSET + utcSeconds * kTicksPerSecond),
                     static_cast<DWORD>((FILETIME_EPOCH_OFFSET + utcSeconds * kTicksPerSecond) >> 32)};
  // Three calls, but only one warning is expected after the loop for an unlisted zone, which shows
  // the lookup is cached.
  for (int i = 0; i < 3; ++i) {
    FILETIME local;
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    // Local time is UTC minus the seconds west; for CET-1, westSeconds is -3600, which adds one
    // hour.
    EXPECT_EQ(U64(local), FILETIME_EPOCH_OFFSET + (utcSeconds - z.westSeconds) * kTicksPerSecond) << i;
  }
  EXPECT_EQ(journal.Matching(kNoMatch).size(), z.row < 0 ? 1u : 0u);
  // Clearing here makes the final count cover only the CORVEXTime and GetTimeZoneInformation
  // calls.
  journal.Clear();

  CORVEXTime zone;
  // Yields the table row for the process zone, or -1 when no row matches.
  EXPECT_EQ(zone.LinuxTimezoneToOrvexID(), z.row);
  EXPECT_EQ(zone.GetTzInSeconds(), z.tableSeconds);
  EXPECT_EQ(zone.GetTimeZone(), z.posix);

  TIME_ZONE_INFORMATION tzi;
  // Filled with 0x5A so that any byte the call leaves unwritten shows up; Reserved must come back
  // all zero.
  std::memset(&tzi, 0x5A, sizeof tzi);
  EXPECT_EQ(GetTimeZoneInformation(&tzi), 0u);
  // Bias is compared in seconds, not minutes, and it equals the real offset even for unlisted
  // zones. StandardName takes the table's POSIX name instead, which is empty when the zone is
  // unlisted.
  EXPECT_EQ(tzi.Bias, z.westSeconds);
  EXPECT_STREQ(tzi.StandardName, z.posix);
  for (BYTE b : tzi.Reserved) ASSERT_EQ(b, 0);

  // Each lookup of an unlisted zone warns once: three here, two in GetTimeZoneInformation.
  EXPECT_EQ(journal.Matching(kNoMatch).size(), z.row < 0 ? 5u : 0u);
}

// The fourth argument gives each instance the case's name instead of an index.
INSTANTIATE_TEST_SUITE_P(Zones, TimeZonePerProcess, testing::ValuesIn(kZones),
                         [](const testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

// For LINT-14, the two calls log two entries. Each carries the offset -50400 in its message,
// warning priority and the CODE_FILE field, and the second names GetTimeZone as its function.
TEST(TimeZone, UnlistedZoneWarningText) {
  UseZone("LINT-14");
  JournalCapture journal;
  CORVEXTime zone;
  EXPECT_EQ(zone.GetTzInSeconds(), -1);
  EXPECT_EQ(zone.GetTimeZone(), "");
  const auto entries = journal.Entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.message, "MESSAGE=CORVEXTime::GetTimeZone(): mo match for timezone -50400");
    EXPECT_EQ(e.priority, "PRIORITY=LOG_WARNING");
    EXPECT_EQ(e.codeFile, "CODE_FILE=ORVEXTime");
  }
  EXPECT_EQ(entries[1].function, "GetTimeZone");
}

// The first conversion caches CET's 3600 seconds east. After TZ switches to NST, GetTzInSeconds
// follows the new zone, but the conversion still adds 3600.
TEST(TimeZone, CachedOffsetIsReadOncePerProcess) {
  UseZone("CET-1");
  // UTC second 0, which is exactly the FILETIME_EPOCH_OFFSET tick count.
  const FILETIME utc{static_cast<DWORD>(FILETIME_EPOCH_OFFSET), static_cast<DWORD>(FILETIME_EPOCH_OFFSET >> 32)};
  FILETIME local;
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(U64(local), FILETIME_EPOCH_OFFSET + 3600 * kTicksPerSecond);
  UseZone("NST+3:30");
  EXPECT_EQ(CORVEXTime().GetTzInSeconds(), 12600);  // the zone itself is read per call
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(U64(local), FILETIME_EPOCH_OFFSET + 3600 * kTicksPerSecond);
}

// Every row must have ids equal to its index and a POSIX name whose sign gives seconds west ('+'
// means west). The GMT label must give the same offset with the opposite sign. For example,
// "CST-1:00:00" gives -3600, and "GMT+01:00" gives -1 * 3600 = -3600.
TEST(TimeZone, TablesAgreeWithThemselves) {
  std::set<long> offsets;
  std::set<std::string> names;
  for (int i = 0; i < CORVEXTime::c_zoneCount; ++i) {
    const auto& off = CORVEXTime::c_zoneOffsets[i];
    const auto& row = CORVEXTime::c_zoneNames[i];
    EXPECT_EQ(off.id, i);
    EXPECT_EQ(row.id, i);
    offsets.insert(off.seconds);
    names.insert(row.zoneName);
    // The POSIX-style name carries the seconds west, the GMT label the seconds east.
    char sign = 0, labelSign = 0;
    int h = -1, m = -1, s = -1, lh = -1, lm = -1;
    // All four fields must parse; %c takes the sign character and the seconds field must be 0.
    ASSERT_EQ(sscanf(row.posixName, "CST%c%d:%d:%d", &sign, &h, &m, &s), 4) << i;
    EXPECT_EQ((sign == '+' ? 1 : -1) * (h * 3600L + m * 60L), off.seconds) << row.posixName;
    EXPECT_EQ(s, 0);
    ASSERT_EQ(sscanf(row.gmtLabel, "GMT%c%d:%d", &labelSign, &lh, &lm), 3) << i;
    EXPECT_EQ((labelSign == '+' ? -1 : 1) * (lh * 3600L + lm * 60L), off.seconds) << row.gmtLabel;
    EXPECT_GT(std::strlen(row.description), 0u);
  }
  // Each of the two sets must hold 37 distinct values, so no two rows share an offset or a zone
  // name.
  EXPECT_EQ(offsets.size(), 37u);
  EXPECT_EQ(names.size(), 37u);
  EXPECT_EQ(CORVEXTime::c_zoneOffsets[37].seconds, 0);
  EXPECT_EQ(CORVEXTime::c_zoneOffsets[37].id, 0);
  EXPECT_STREQ(CORVEXTime::c_zoneNames[25].description, "Nuku\xE2\x80\x99" "alofa");
}

// UTCToLocalDstTime adds the offset including minutes. NST+3:30 takes 02:00 back 3.5 hours to
// 22:30 on the previous day, and CHAST-12:45 crosses into the next year.
TEST(TimeZone, TextConversions) {
  struct Case {
    const char* tz;
    const char* utc;
    const char* local;
  } cases[] = {
      {"CET-1", "2024-04-06 10:40:00", "2024-04-06 11:40:00"},
      {"IST-5:30", "2024-04-06 10:40:00", "2024-04-06 16:10:00"},  // minutes count too
      {"NST+3:30", "2024-04-06 02:00:00", "2024-04-05 22:30:00"},
      {"CHAST-12:45", "2024-12-31 12:00:00", "2025-01-01 00:45:00"},
  };
  for (const auto& c : cases) {
    UseZone(c.tz);
    CORVEXTime zone;
    EXPECT_EQ(zone.UTCToLocalDstTime(c.utc), c.local) << c.tz;
    // 1712400000 is 2024-04-06 10:40:00 UTC, so the UTC text is the same in every zone.
    EXPECT_EQ(zone.localTimeToUtc(1712400000, 0), "2024-04-06 10:40:00") << c.tz;
  }
  UseZone("CET-1");
  // Text that does not parse, or an unlisted zone, yields an empty string from both conversions.
  EXPECT_EQ(CORVEXTime().UTCToLocalDstTime("yesterday"), "");
  UseZone("LINT-14");
  EXPECT_EQ(CORVEXTime().UTCToLocalDstTime("2024-04-06 10:40:00"), "");
  EXPECT_EQ(CORVEXTime().localTimeToUtc(1712400000, 0), "");

  struct Hours {
    const char* zone;
    int hours;
  } hours[] = {{"CST-5:30:00", 5}, {"CST+3:00:00", -3}, {"CST+0:00:00", 0}, {"CST-12:45:00", 12}, {"junk", 0}};
  // Gives whole hours east from a POSIX name, truncating 12:45 to 12. Junk gives 0, and an empty
  // name falls back to the process zone, which is 1 for CET-1.
  for (const auto& h : hours) EXPECT_EQ(CORVEXTime().GetSandardTimeZone(h.zone), h.hours) << h.zone;
  UseZone("CET-1");
  EXPECT_EQ(CORVEXTime().GetSandardTimeZone(""), 1);
}

// Before GetDateTimeSettings the id is 12; afterwards it is CET's row 13, with its description,
// zone name, POSIX name and a 19-character current time. The camera text is that time plus "
// GMT+01:00", 29 characters in all.
TEST(TimeZone, SettingsAndCurrentTimeTexts) {
  UseZone("CET-1");
  CORVEXTime zone;
  EXPECT_EQ(zone.m_nZoneId, 12);
  ASSERT_EQ(zone.GetDateTimeSettings(), 1);
  EXPECT_EQ(zone.m_nZoneId, 13);
  EXPECT_EQ(zone.m_strZoneDescription, "(GMT+01:00) Madrid, Paris, Berlin, Rome, Vienna");
  EXPECT_EQ(zone.m_strZoneName, "Europe/Paris");
  EXPECT_EQ(zone.m_strPosixName, "CST-1:00:00");
  EXPECT_EQ(zone.m_strCurrentTime.size(), 19u);

  std::string text, time, label;
  ASSERT_EQ(zone.GetCameraLocalTimeWithTimezone(text), 1);
  EXPECT_EQ(text.size(), 29u);
  EXPECT_EQ(text.substr(19), " GMT+01:00");
  ASSERT_EQ(zone.GetSystemTime(time, label), 1);
  EXPECT_EQ(label, "GMT+01:00");
  int y, mo, d, h, mi, s;
  EXPECT_EQ(sscanf(zone.GetCurrentTime().c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s), 6);

  UseZone("LINT-14");
  JournalCapture journal;
  // The same object, with TZ now unlisted; the zone is read again on each call, so both calls
  // return 0 and log.
  EXPECT_EQ(zone.GetDateTimeSettings(), 0);
  EXPECT_EQ(journal.Matching("Invalid timezone").size(), 1u);
  EXPECT_EQ(zone.GetCameraLocalTimeWithTimezone(text), 0);
  EXPECT_EQ(journal.Matching("GetCameraLocalTimeWithTimezone fail").size(), 1u);
}

// Each of the four unimplemented calls logs "Function not implemented." at critical priority and
// returns 0. SetTimezoneEffect is only run; nothing about it is checked.
TEST(TimeZone, UnavailableOperationsLogAndReturnZero) {
  JournalCapture journal;
  CORVEXTime zone;
  EXPECT_EQ(zone.ChangeManualTimeSetting(), 0);
  EXPECT_EQ(zone.GetDSTTime(), 0);
  EXPECT_EQ(zone.SetDSTTime(), 0);
  EXPECT_EQ(zone.IsInDSTScope(), 0);
  const auto entries = journal.Matching("Function not implemented.");
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& e : entries) EXPECT_EQ(e.priority, "PRIORITY=LOG_CRIT");
  zone.SetTimezoneEffect();
}

// The zone is set through timedatectl under sudo; the test kit's fake sudo records the call,
// so the machine's zone never changes.
TEST(TimeZone, SetTimeZoneRunsTimedatectlForTheRowsZone) {
  JournalCapture journal;
  CORVEXTime zone;
  EXPECT_EQ(zone.SetTimeZone("CST-5:45:00"), 1);
  EXPECT_EQ(FakeCalls("sudo"), std::vector<std::string>{"/usr/bin/timedatectl set-timezone Asia/Kathmandu"});

  testkit::ClearFakeCalls("sudo");
  // An offset not in the table, text that is not a POSIX name, and null all return 0 without
  // running sudo; only the unmatched offset is logged.
  EXPECT_EQ(zone.SetTimeZone("CST-14:00:00"), 0);
  EXPECT_EQ(zone.SetTimeZone("Europe/Paris; reboot"), 0);
  EXPECT_EQ(zone.SetTimeZone(nullptr), 0);
  EXPECT_TRUE(FakeCalls("sudo").empty());
  EXPECT_EQ(journal.Matching("SetTimeZone: could not find match for CST-14:00:00").size(), 1u);

  // A fake sudo that exits with 1 makes SetTimeZone return 0 and log both the failure and the
  // command; CST+0:00:00 maps to Greenwich.
  testkit::InstallFake("sudo", "exit 1");
  journal.Clear();
  EXPECT_EQ(zone.SetTimeZone("CST+0:00:00"), 0);
  EXPECT_EQ(journal.Matching("SetTimeZone: system fail to set TZ for CST+0:00:00").size(), 1u);
  EXPECT_EQ(journal.Matching("Command: sudo /usr/bin/timedatectl set-timezone Greenwich").size(), 1u);
}

namespace {

// The seconds passed to each clock set, in call order.
std::vector<time_t> g_clockSets;
// The errno value to fail with; 0 means the set succeeds.
int g_clockResult = 0;

// Records the seconds even when failing; when g_clockResult is set, it returns -1 with that value
// in errno.
int RecordClock(const struct timeval* tv) {
  g_clockSets.push_back(tv->tv_sec);
  if (g_clockResult != 0) errno = g_clockResult;
  return g_clockResult != 0 ? -1 : 0;
}

// Every test that reaches the clock setter records instead of setting the machine's clock.
class TimeZoneClock : public testing::Test {
 protected:
  // Each test starts with no records and a succeeding RecordClock; TearDown passes nullptr to
  // SetClockFunction.
  void SetUp() override {
    g_clockSets.clear();
    g_clockResult = 0;
    CORVEXTime::SetClockFunction(&RecordClock);
  }
  void TearDown() override { CORVEXTime::SetClockFunction(nullptr); }
};

}  // namespace

// In CET-1, local 11:40 on 2024-04-06 is 10:40 UTC, which is 1712400000. The "MMDDhhmmYYYY.ss"
// text "040611402024.30" is the same moment plus 30 seconds.
TEST_F(TimeZoneClock, ManualDateTimeSetsTheLocalTimeGiven) {
  UseZone("CET-1");
  CORVEXTime zone;
  EXPECT_EQ(zone.SetManualDateTime(2024, 4, 6, 11, 40, 0), 1);
  EXPECT_EQ(zone.SetDateTime("040611402024.30"), 1);
  EXPECT_EQ(g_clockSets, (std::vector<time_t>{1712400000, 1712400030}));

  JournalCapture journal;
  EXPECT_EQ(zone.SetDateTime("2024-04-06"), 0);  // not the form: nothing is set
  EXPECT_EQ(zone.SetDateTime(nullptr), 0);
  EXPECT_EQ(g_clockSets.size(), 2u);

  // With EPERM set, a failed clock set makes SetManualDateTime return 0 and log the strerror text.
  g_clockResult = EPERM;
  EXPECT_EQ(zone.SetManualDateTime(2024, 4, 6, 11, 40, 0), 0);
  EXPECT_EQ(journal.Matching(std::string("SetDateTime: error ") + strerror(EPERM)).size(), 1u);
}
