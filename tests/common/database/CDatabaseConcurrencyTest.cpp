#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DatabaseTestSupport.h"
#include "common/database/CDatabase.h"
#include "common/database/FieldGetters.h"

class CDatabaseConcurrency : public dbtest::DatabaseTest {};

// The first connects of a process load the driver and read unixODBC's configuration: many
// threads doing that at once must all connect and query.
TEST_F(CDatabaseConcurrency, FirstConnectsFromManyThreadsAllSucceed) {
  std::atomic<int> connected{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      auto db = dbtest::Open("ORVEX-DVR");
      if (!db || !db->GetConnected()) return;
      ++connected;
      auto rs = db->Execute("SELECT MAX(idx) AS max_idx FROM [ORVEX-DVR].dbo.audit");
      if (rs) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(connected.load(), 8);
  EXPECT_EQ(answered.load(), 8);
}
