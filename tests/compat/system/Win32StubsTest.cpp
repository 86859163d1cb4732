/*
 * Checks Win32-style calls that return fixed results. IsBitSet must handle bit numbers outside
 * 0..31, and IsBadWritePtr must return 0 even for null. The COM, variant, locale, timer and window
 * calls must return success or zero with no journal entry, while SendMessage and GetModuleFileName
 * each log one warning.
 */
#include <gtest/gtest.h>

#include "TestKit.h"
#include "compat/system/Win32Stubs.h"

TEST(Win32Stubs, BitTestsAndPointerChecks) {
  const struct {
    UINT value;
    int bit;
    bool set;
  } cases[] = {{1, 0, true}, {1, 1, false}, {0x80000000u, 31, true}, {2, 33, true}, {2, -31, true}, {0, 5, false}};
  for (const auto& c : cases) EXPECT_EQ(IsBitSet(c.value, c.bit) != 0, c.set) << c.value << " bit " << c.bit;
  int x = 0;
  EXPECT_EQ(IsBadWritePtr(&x, sizeof x), 0);
  EXPECT_EQ(IsBadWritePtr(nullptr, 4), 0);
}

TEST(Win32Stubs, ComAndWindowCallsDoNothing) {
  testkit::JournalCapture journal;
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
  VARIANT a{}, b{};
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(VariantCopy(&a, &b), S_OK);
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(GetVersion(), 0u);
  EXPECT_EQ(SendMessageTimeout(nullptr, 0, 0, 0, 0, 100, nullptr), 0);
  char text[8] = "";
  EXPECT_EQ(GetLocaleInfo(0, 0, text, sizeof text), 0);
  CString part;
  EXPECT_EQ(AfxExtractSubString(part, "a,b", 1, ','), 0);
  EXPECT_EQ(UnmapViewOfFile(nullptr), 0);
  EXPECT_EQ(CreateWaitableTimer(nullptr, FALSE, nullptr), nullptr);
  EXPECT_EQ(SetWaitableTimer(nullptr, nullptr, 0, nullptr, nullptr, FALSE), 0);
  // None of the calls above may leave a journal entry.
  EXPECT_TRUE(journal.Entries().empty());

  EXPECT_EQ(SendMessage(nullptr, 1, 2, 3), 0);
  EXPECT_EQ(GetModuleFileName(nullptr, text, sizeof text), 0u);
  const auto logged = journal.Matching("Should not call this function");
  ASSERT_EQ(logged.size(), 2u);
  // Both entries are logged as warnings, and the first one's priority is checked here.
  EXPECT_EQ(logged[0].priority, "PRIORITY=LOG_WARNING");
}
