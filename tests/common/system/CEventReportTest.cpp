/*
 * These tests cover CEventReport's duplicate suppression and the journal records it writes. A
 * report is written unless a report with the same message, category, event id and priority arrived
 * within its lingering window, and the map of lingering reports exists only while some
 * CEventReport instance is alive. The tests also cover the level threshold, the category and
 * priority names, the formatted overload that adds 5000 to the event id, and the free ReportEvent
 * function.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "TestKit.h"
#include "common/system/CEventReport.h"

namespace {
// Journal fields have the form "name=value", and Field keeps the part after the first '='. With no
// '=', find returns npos, npos + 1 wraps to 0, and the whole string is returned.
std::string Field(const std::string& field) { return field.substr(field.find('=') + 1); }
}  // namespace

TEST(CEventReport, DuplicatesAreKeyedByMessageCategoryIdAndPriority) {
  testkit::JournalCapture journal;
  // The keeper stays alive across the loop, so the reports made by short-lived instances inside it
  // share one map.
  CEventReport keeper;  // keeps the lingering map alive across the reports
  const struct {
    const char* message;
    unsigned short category;
    unsigned int eventId;
    unsigned short priority;
    int linger;
    int written;
  } cases[] = {
      {"disk full", 3, 7, 3, 60, 1},
      {"disk full", 3, 7, 3, 60, 0},   // the same report again
      {"disk full", 4, 7, 3, 60, 1},   // another category
      {"disk full", 3, 8, 3, 60, 1},   // another event id
      {"disk full", 3, 7, 4, 60, 1},   // another priority
      {"disk Full", 3, 7, 3, 60, 1},   // another message
      {"disk full", 3, 7, 3, 0, 1},    // no lingering: never suppressed
      {"disk full", 3, 7, 3, 0, 1},
      {"disk full", 3, 7, 3, -5, 1},
      {"disk full", 4, 7, 3, 60, 0},
  };
  for (const auto& c : cases) {
    CEventReport report;
    EXPECT_EQ(report.ReportEvent("src/x.cpp", 12, "Fn", c.message, c.category, c.eventId, c.priority, c.linger, 0),
              c.written)
        << c.message << " " << c.category << " " << c.eventId << " " << c.priority << " " << c.linger;
  }
  // Eight of the ten rows are written.
  EXPECT_EQ(journal.Entries().size(), 8u);
}

TEST(CEventReport, ExpiryStartsAtTheFirstReportAndIsNotExtended) {
  CEventReport keeper;
  const ULONGLONG t0 = 1000000;
  const std::string key = CEventReport::DuplicateKey("m", 1, 2, 3);
  EXPECT_EQ(key, "m|1|2|3");
  // The first call records the start of the window and answers false. The window lasts linger ×
  // 1000 ms from that start. At t0 + 60000 the report still lingers, and t0 + 61000 is outside the
  // window, so it starts a new one that is still open at t0 + 70000.
  EXPECT_FALSE(CEventReport::IsEventLingering(key.c_str(), 60, t0));
  EXPECT_TRUE(CEventReport::IsEventLingering(key.c_str(), 60, t0 + 10000));
  EXPECT_TRUE(CEventReport::IsEventLingering(key.c_str(), 60, t0 + 60000));  // expiry itself still lingers
  EXPECT_FALSE(CEventReport::IsEventLingering(key.c_str(), 60, t0 + 61000));  // dropped reports did not extend it
  EXPECT_TRUE(CEventReport::IsEventLingering(key.c_str(), 60, t0 + 70000));  // a new window from t0 + 61 s
}

TEST(CEventReport, ExpiryHoldsPastTheThirtyTwoBitTickCount) {
  CEventReport keeper;
  // Ten seconds before a 32-bit millisecond count would wrap (49.7 days of uptime).
  const ULONGLONG t0 = 0xFFFFFFFFull - 10000;
  EXPECT_FALSE(CEventReport::IsEventLingering("k", 60, t0));
  EXPECT_TRUE(CEventReport::IsEventLingering("k", 60, t0 + 20000));
  EXPECT_TRUE(CEventReport::IsEventLingering("k", 60, t0 + 60000));
  // One millisecond past the 60000 ms window the report no longer lingers, so the arithmetic holds
  // across the 32-bit boundary.
  EXPECT_FALSE(CEventReport::IsEventLingering("k", 60, t0 + 60001));
  // A window of INT_MAX seconds neither overflows nor expires early.
  EXPECT_FALSE(CEventReport::IsEventLingering("long", INT_MAX, t0));
  // INT_MAX seconds is about 68 years, so a point 50 years later still falls inside the window.
  EXPECT_TRUE(CEventReport::IsEventLingering("long", INT_MAX, t0 + 1000ull * 3600 * 24 * 365 * 50));
}

TEST(CEventReport, TheMapLivesOnlyWhileAnInstanceDoes) {
  // With no instance alive there is no map, so nothing is recorded and the second call also
  // answers false.
  EXPECT_FALSE(CEventReport::IsEventLingering("k", 60, 5));
  EXPECT_FALSE(CEventReport::IsEventLingering("k", 60, 5));  // no instance, no map
  {
    CEventReport a;
    // The map is created with the first instance, so this call only records. The inner instance
    // shares the map, and the map outlives b while a remains. Once a is gone the map is released,
    // and the later instance starts empty.
    EXPECT_FALSE(CEventReport::IsEventLingering("k", 60, 5));
    {
      CEventReport b;
      EXPECT_TRUE(CEventReport::IsEventLingering("k", 60, 6));
    }
    EXPECT_TRUE(CEventReport::IsEventLingering("k", 60, 7));
  }
  CEventReport fresh;
  EXPECT_FALSE(CEventReport::IsEventLingering("k", 60, 8));
}

TEST(CEventReport, ThresholdCategoriesAndRecordFields) {
  testkit::JournalCapture journal;
  const struct {
    unsigned short category;
    unsigned short level;
    unsigned short priority;
    int written;
    const char* categoryName;
    const char* priorityName;
  } cases[] = {
      {0, 0, 3, 1, "eNotProvided", "LOG_ERR"},   {1, 1, 4, 1, "eRecorder", "LOG_WARNING"},
      {37, 2, 6, 1, "eHTTP", "LOG_INFO"},        {43, 0, 3, 1, "eSVCOrvex", "LOG_ERR"},
      {44, 0, 3, 1, "eNotProvided", "LOG_ERR"},  {1000, 0, 3, 1, "eNotProvided", "LOG_ERR"},
      {65535, 0, 3, 1, "eNotProvided", "LOG_ERR"}, {1, 3, 3, 0, nullptr, nullptr},
      {1, 65535, 3, 0, nullptr, nullptr},
  };
  CEventReport report;
  for (const auto& c : cases) {
    // The journal is cleared for each row, so entries[0] is that row's own record.
    journal.Clear();
    const std::string message = "report " + std::to_string(c.category) + "/" + std::to_string(c.level);
    ASSERT_EQ(report.ReportEvent("/src/common/Mod.cpp", 77, "Fn", message.c_str(), c.category, 1, c.priority, 0,
                                 c.level),
              c.written)
        << message;
    const auto entries = journal.Entries();
    ASSERT_EQ(entries.size(), (size_t)c.written) << message;
    if (!c.written) continue;
    EXPECT_EQ(Field(entries[0].category), c.categoryName);
    EXPECT_EQ(Field(entries[0].priority), c.priorityName);
    EXPECT_EQ(Field(entries[0].message), message);
    // Only the file name after the last slash is kept.
    EXPECT_EQ(Field(entries[0].codeFile), "Mod.cpp");
    EXPECT_EQ(Field(entries[0].codeLine), "77");
    EXPECT_EQ(entries[0].function, "Fn");
  }
  journal.Clear();
  // An empty or null message writes nothing and returns 0.
  EXPECT_EQ(report.ReportEvent("f", 1, "Fn", "", 1, 1, 3, 60, 0), 0);
  EXPECT_EQ(report.ReportEvent("f", 1, "Fn", (const char*)nullptr, 1, 1, 3, 60, 0), 0);
  EXPECT_TRUE(journal.Entries().empty());
}

TEST(CEventReport, FormattedReportsUseTheEventIdPlus5000) {
  testkit::JournalCapture journal;
  CEventReport report;
  // The formatted overload takes category, event id, priority, linger and level before the format
  // string and its arguments.
  EXPECT_EQ(report.ReportEvent("f", 1, "Fn", 3, 1, 3, 60, 0, "camera %d lost", 5), 1);
  // The same text reported directly under id 5001 is the duplicate of the one above.
  EXPECT_EQ(report.ReportEvent("f", 1, "Fn", "camera 5 lost", 3, 5001, 3, 60, 0), 0);
  EXPECT_EQ(report.ReportEvent("f", 1, "Fn", "camera 5 lost", 3, 1, 3, 60, 0), 1);
  // A formatted text that expands to empty writes nothing.
  EXPECT_EQ(report.ReportEvent("f", 1, "Fn", 3, 1, 3, 0, 0, "%s", ""), 0);

  // Longer texts are cut to the 4095 characters of the buffer.
  const std::string big(6000, 'x');
  journal.Clear();
  EXPECT_EQ(report.ReportEvent("f", 1, "Fn", 3, 2, 3, 0, 0, "%s", big.c_str()), 1);
  ASSERT_EQ(journal.Entries().size(), 1u);
  // Past the first 8 characters of the message field, every character is 'x'.
  EXPECT_EQ(journal.Entries()[0].message.find_first_not_of('x', 8), std::string::npos);
}

TEST(CEventReport, FreeReportAndPlaceholders) {
  testkit::JournalCapture journal;
  // The free ReportEvent writes the same report twice, so these calls are not suppressed. Category
  // 2 is named eScavenger.
  EXPECT_EQ(ReportEvent("f", 1, "Fn", "again", 2, 1, 3), 1);
  EXPECT_EQ(ReportEvent("f", 1, "Fn", "again", 2, 1, 3), 1);
  EXPECT_EQ(journal.Matching("again").size(), 2u);
  EXPECT_EQ(Field(journal.Matching("again")[0].category), "eScavenger");

  CEventReport report;
  char path[64];
  // GetAppPath and AddEventSource both return 0 and each logs a "should be called" line.
  // GetAppPath logs its line at LOG_CRIT.
  EXPECT_EQ(report.GetAppPath(0, path, sizeof path), 0);
  EXPECT_EQ(report.AddEventSource(), 0);
  ASSERT_EQ(journal.Matching("CEventReport::GetAppPath: should be called").size(), 1u);
  EXPECT_EQ(Field(journal.Matching("CEventReport::GetAppPath: should be called")[0].priority), "LOG_CRIT");
  EXPECT_EQ(journal.Matching("CEventReport::AddEventSource: should be called").size(), 1u);
}
