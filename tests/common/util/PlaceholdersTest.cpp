/*
 * Calls the placeholder functions and counts their "Not Implemented" journal entries. The six
 * value-returning ones give zero, empty or FALSE and log at LOG_ERR. The five drawing and
 * clipboard ones log at LOG_CRIT.
 */
#include <gtest/gtest.h>

#include "TestKit.h"
#include "common/util/Placeholders.h"

TEST(Placeholders, LogNotImplementedAndReturnNothing) {
  testkit::JournalCapture journal;
  CString a, b;
  EXPECT_EQ(QuotedPrintableEncode(a, b), 0);
  EXPECT_EQ(QuotedPrintableDecode(a, b), 0);
  EXPECT_EQ(GetDllVersion("x", nullptr, nullptr), 0);
  EXPECT_TRUE(ReadStringFromBuf("x", nullptr).IsEmpty());
  EXPECT_EQ(FolderExists("/"), FALSE);
  EXPECT_EQ(ExecuteFile("/bin/true", ""), FALSE);
  EXPECT_EQ(journal.Matching("Not Implemented").size(), 6u);
  // Every captured entry, not only the matching ones, must be at LOG_ERR.
  for (const auto& e : journal.Entries()) EXPECT_EQ(e.priority, "PRIORITY=LOG_ERR");

  // Emptied so that the count below covers only the drawing and clipboard calls.
  journal.Clear();
  tagRECT rect{0, 0, 10, 10};
  DrawCheckSumError(nullptr, rect);
  DrawMessage(nullptr, rect, "m", 0);
  DrawMultiLineMessage(nullptr, rect, "a", "b", 0);
  DrawRRCaption(nullptr, rect, 0, 0, "c");
  StampClipboardImage("s");
  const auto entries = journal.Matching("Not Implemented");
  ASSERT_EQ(entries.size(), 5u);
  for (const auto& e : entries) EXPECT_EQ(e.priority, "PRIORITY=LOG_CRIT");
}
