/*
 * Checks CTime's local and UTC formatting, its field constructors, its broken-down records into a
 * caller's struct or a shared one, and its empty or null results for times too large to break
 * down. UseZone fixes the time zone for each test, so the expected texts do not depend on the
 * machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "TestKit.h"
#include "compat/strings/CString.h"
#include "compat/time/CTime.h"

namespace {

using testkit::UseZone;

// Turns a CString into std::string through its const char* conversion so results compare as text.
std::string S(const CString& s) { return static_cast<const char*>(s); }

}  // namespace

TEST(CTime, LocalAndGmtForms) {
  UseZone("CET-1");
  // 1712400000 s is 2024-04-06 10:40:00 UTC, and "CET-1" is one hour ahead, which gives 11:40 as
  // local time.
  const CTime t(1712400000);
  EXPECT_EQ(S(t.Format("%Y-%m-%d %H:%M:%S")), "2024-04-06 11:40:00");
  EXPECT_EQ(S(t.FormatGmt("%Y-%m-%d %H:%M:%S")), "2024-04-06 10:40:00");
  EXPECT_EQ(CTime(2024, 4, 6, 11, 40, 0).GetTime(), 1712400000);
  EXPECT_EQ(CTime(2024, 4, 6, 11, 40, 0, 0).GetTime(), 1712400000);

  struct tm mine;
  EXPECT_EQ(t.GetGmtTm(&mine), &mine);
  EXPECT_EQ(mine.tm_hour, 10);
  EXPECT_EQ(t.GetLocalTm(&mine), &mine);
  EXPECT_EQ(mine.tm_hour, 11);
  struct tm* shared = t.GetGmtTm();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->tm_hour, 10);
  ASSERT_NE(t.GetLocalTm(), nullptr);
  EXPECT_EQ(t.GetLocalTm()->tm_min, 40);

  const time_t before = time(nullptr);
  const time_t now = CTime::GetCurrentTime().GetTime();
  EXPECT_GE(now, before);
  EXPECT_LE(now, time(nullptr));
}

TEST(CTime, FormatLimitsAndFailedBreakdowns) {
  UseZone("UTC0");
  const CTime t(0);
  // A 127-character format still fits, while 128 characters give an empty text from both Format
  // and FormatGmt.
  const std::string fits(127, 'y'), tooLong(128, 'y');
  EXPECT_EQ(S(t.Format(fits.c_str())), fits);
  EXPECT_EQ(S(t.Format(tooLong.c_str())), "");
  EXPECT_EQ(S(t.FormatGmt(tooLong.c_str())), "");
  EXPECT_EQ(S(t.Format("")), "");

  // A time that cannot be broken down: empty texts and null records, never a crash.
  const CTime far(0x7FFFFFFFFFFFFFFF);
  struct tm mine;
  EXPECT_EQ(far.GetGmtTm(&mine), nullptr);
  EXPECT_EQ(far.GetLocalTm(&mine), nullptr);
  EXPECT_EQ(far.GetGmtTm(), nullptr);
  EXPECT_EQ(far.GetLocalTm(), nullptr);
  EXPECT_EQ(S(far.Format("%Y")), "");
  EXPECT_EQ(S(far.FormatGmt("%Y")), "");
}
