#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TestKit.h"
#include "common/system/CEventReport.h"
#include "common/system/LogException.h"

TEST(CEventReportConcurrency, EachTextIsWrittenOnceAcrossThreads) {
  testkit::JournalCapture journal;
  CEventReport keeper;
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        CEventReport report;  // reporters come and go while the keeper holds the map
        const std::string message = "camera " + std::to_string(i % 20) + " lost";
        written += report.ReportEvent("f", 1, "Fn", message.c_str(), 1, 2, 3, 60, 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(written.load(), 20);
  EXPECT_EQ(journal.Entries().size(), 20u);
}

TEST(CEventReportConcurrency, ReportersWithoutAKeeper) {
  testkit::JournalCapture journal;
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        CString extra = "pass";
        written += LogException(new CException("same"), 3, 60, &extra);
      }
    });
  }
  for (auto& t : threads) t.join();
  // The map is made and released as reporters overlap: at least one report got through.
  EXPECT_GE(written.load(), 1);
  EXPECT_EQ(journal.Matching("same").size(), (size_t)written.load());
  EXPECT_FALSE(CEventReport::IsEventLingering("same", 60));  // released with the last reporter
}
