#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "compat/time/COleDateTime.h"
#include "compat/strings/CString.h"
#include "compat/time/CTime.h"
#include "compat/time/Clocks.h"

namespace {
constexpr int kThreads = 8;
}

// Many threads make the process's first clock query at once: whoever sets the base, no one
// may get a wrapped (huge) count from a base taken a little after its own reading.
TEST(ClocksConcurrency, FirstQueriesFromManyThreadsStaySmall) {
  std::latch start(kThreads);
  std::vector<ULONGLONG> first(kThreads), second(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      first[i] = (i % 2) ? GetTickCount() : getTimestampNanosecs() / 1000000;
      second[i] = GetTickCount();
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_LT(first[i], 60000u) << i;
    EXPECT_GE(second[i], first[i]) << i;
  }
}

// Breakdowns on many threads at once each keep their own result.
TEST(ClocksConcurrency, BreakdownsOnManyThreadsKeepTheirOwnResults) {
  setenv("TZ", "UTC0", 1);
  tzset();
  std::latch start(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      const int day = i + 1;
      char expected[32];
      snprintf(expected, sizeof expected, "2024-05-%02d 12:00:00", day);
      const COleDateTime dt(2024, 5, day, 12, 0, 0);
      const CTime t(1714564800 + (day - 1) * 86400);  // 2024-05-0d 12:00:00 UTC
      start.arrive_and_wait();
      for (int n = 0; n < 2000; ++n) {
        if (std::string(static_cast<const char*>(dt.Format())) != expected) ++wrong;
        if (std::string(static_cast<const char*>(t.Format("%Y-%m-%d %H:%M:%S"))) != expected) ++wrong;
        struct tm* mine = t.GetGmtTm();
        if (!mine || mine->tm_mday != day) ++wrong;
        COleDateTime fromTime;
        fromTime = t.GetTime();
        if (fromTime.GetDay() != day) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}
