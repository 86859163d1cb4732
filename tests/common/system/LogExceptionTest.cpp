/*
 * Tests the LogException overloads for CException pointers, standard exceptions, _com_error
 * pointers and error codes. Each call writes at most one journal entry and returns how many it
 * wrote. The message is the exception text, followed by a blank line and the extra text when one
 * is given. The second argument selects the category, and a nonzero third argument lets repeats be
 * dropped.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "TestKit.h"
#include "common/system/CEventReport.h"
#include "common/system/LogException.h"

namespace {
// Journal fields come as "KEY=value", and this keeps what follows the first '='. With no '=' it
// keeps the whole string, because npos + 1 wraps to 0.
std::string Field(const std::string& field) { return field.substr(field.find('=') + 1); }
}  // namespace

TEST(LogException, CaughtExceptionsBecomeErrorReports) {
  testkit::JournalCapture journal;
  CString column = "Camera";
  const std::string longText(300, 'e');
  const struct {
    const char* name;
    int (*raise)(CString* extra);
    bool withExtra;
    const char* expected;  // nullptr: nothing reported
  } cases[] = {
      {"CException", [](CString* x) {
         try {
           throw new CException("read failed");
         } catch (CException* e) {
           return LogException(e, 3, 0, x);  // deletes e (the leak check would catch it otherwise)
         }
       }, true, "read failed\r\n\r\nCamera"},
      {"CException alone", [](CString* x) {
         try {
           throw new CException("read failed");
         } catch (CException* e) {
           return LogException(e, 3, 0, x);
         }
       }, false, "read failed"},
      {"null CException", [](CString* x) { return LogException((CException*)nullptr, 3, 0, x); }, true, "Camera"},
      {"null CException, no text", [](CString* x) { return LogException((CException*)nullptr, 3, 0, x); }, false,
       nullptr},
      {"std exception", [](CString* x) {
         try {
           throw std::runtime_error("bad column");
         } catch (const std::exception& e) {
           return LogException(e, 3, 0, x);
         }
       }, true, "bad column\r\n\r\nCamera"},
      {"com error", [](CString* x) { return LogException((_com_error*)nullptr, 3, 0, x); }, true, "\r\n\r\nCamera"},
      {"com error, no text", [](CString* x) { return LogException((_com_error*)nullptr, 3, 0, x); }, false, nullptr},
      {"error code", [](CString* x) { return LogException(5u, 3, 0, x); }, true, "\r\n\r\nCamera"},
      {"error code 0", [](CString* x) { return LogException(0u, 3, 0, x); }, true, nullptr},
      {"error code, no text", [](CString* x) { return LogException(5u, 3, 0, x); }, false, nullptr},
  };
  // A null CException with extra text logs only that text, with no separator. A null _com_error or
  // a nonzero code logs an empty text, then the separator and the extra text. Without extra text
  // these three write nothing, and code 0 writes nothing even with extra text.
  for (const auto& c : cases) {
    journal.Clear();
    const int written = c.raise(c.withExtra ? &column : nullptr);
    const auto entries = journal.Entries();
    if (!c.expected) {
      EXPECT_EQ(written, 0) << c.name;
      EXPECT_TRUE(entries.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(written, 1) << c.name;
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(Field(entries[0].message), c.expected) << c.name;
    // With 3 as the second argument, every entry is in eDatabase at LOG_ERR and comes from
    // DvrUtility's LogException.
    EXPECT_EQ(Field(entries[0].category), "eDatabase") << c.name;
    EXPECT_EQ(Field(entries[0].priority), "LOG_ERR") << c.name;
    EXPECT_EQ(Field(entries[0].codeFile), "DvrUtility") << c.name;
    EXPECT_EQ(entries[0].function, "LogException") << c.name;
  }
}

TEST(LogException, ExceptionTextsAreCutTo254Characters) {
  testkit::JournalCapture journal;
  CString extra = "ctx";
  // Exception text is cut to 254 characters before the separator and the extra text are added.
  LogException(new CException(std::string(300, 'e')), 32, 0, &extra);
  LogException(std::length_error(std::string(300, 'f')), 32, 0, nullptr);
  const auto entries = journal.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Field(entries[0].message), std::string(254, 'e') + "\r\n\r\nctx");
  EXPECT_EQ(Field(entries[1].message), std::string(254, 'f'));
  // With 32 as the second argument, the category is eUtility instead.
  EXPECT_EQ(Field(entries[1].category), "eUtility");
}

TEST(LogException, LingeringSuppressesRepeatsWhileAReporterLives) {
  testkit::JournalCapture journal;
  CString extra = "Drive D:";
  {
    // While a CEventReport lives, an identical repeat with a nonzero third argument returns 0 and
    // writes nothing, but a third argument of 0 writes again.
    CEventReport keeper;
    EXPECT_EQ(LogException(new CException("not ready"), 18, 60, &extra), 1);
    EXPECT_EQ(LogException(new CException("not ready"), 18, 60, &extra), 0);
    EXPECT_EQ(LogException(new CException("not ready"), 18, 0, &extra), 1);
  }
  // With no reporter alive in between, each report starts with a fresh map.
  EXPECT_EQ(LogException(new CException("not ready"), 18, 60, &extra), 1);
  EXPECT_EQ(LogException(new CException("not ready"), 18, 60, &extra), 1);
  // 1 + 0 + 1 + 1 + 1 gives four entries.
  EXPECT_EQ(journal.Matching("not ready").size(), 4u);
}
