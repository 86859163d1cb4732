// CDvrDatabase's queue and database thread: scripts run in order, a full queue holds the
// caller about a second and then drops the script, stopping runs what is queued up to the
// first failure, and many producers lose nothing. Also a cancel from another thread.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DatabaseTestSupport.h"
#include "common/database/CDvrDatabase.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"

namespace dbtest {
namespace {

CString Insert(const std::string& message) {
  return CString(("EXEC [Orvex-DVR].[dbo].[sp_insert_audit] N'Test', N'" + message +
                  "', N'2024-05-06 11:00:00', 0, N'', N'', 0, N'', N''")
                     .c_str());
}

class CDvrDatabaseQueueConcurrency : public DatabaseTest {
 protected:
  std::string Messages() { return Query("ORVEX-DVR", "SELECT message FROM audit ORDER BY idx"); }

  // Waits (without sleeping) until the database thread has taken every queued script.
  static bool Drained(CDvrDatabase& db) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (db.GetQueueLength() > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

TEST_F(CDvrDatabaseQueueConcurrency, UnlimitedQueueNeverBlocksAndStopRunsEverything) {
  CDvrDatabase db(0, eDatabaseLocationDVR, 0);
  db.AsyncExecute("WAITFOR DELAY '00:00:01'", 0);  // keeps the thread busy while we queue
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    db.AsyncExecute(Insert("m" + std::to_string(i)), 0);
    expected += "m" + std::to_string(i) + "\n";
  }
  EXPECT_GE(db.GetQueueLength(), 50);
  db.StopDatabaseThread();
  EXPECT_EQ(db.GetQueueLength(), 0);
  EXPECT_EQ(Messages(), expected);
  // A later script starts a new thread.
  db.AsyncExecute(Insert("again"), 0);
  db.StopDatabaseThread();
  EXPECT_EQ(Messages(), expected + "again\n");
}

TEST_F(CDvrDatabaseQueueConcurrency, FullQueueWaitsAboutASecondThenDrops) {
  CDvrDatabase db(0, eDatabaseLocationDVR, 0);
  testkit::JournalCapture journal;
  db.AsyncExecute("WAITFOR DELAY '00:00:04'", 1);
  db.AsyncExecute(Insert("queued"), 1);  // waits until the thread has taken the WAITFOR
  const auto begin = std::chrono::steady_clock::now();
  db.AsyncExecute(Insert("dropped"), 1);  // the queue stays full while the thread waits
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_EQ(journal.Matching("AsyncExecute: Begin to drop scripts because max queue length is reached").size(), 1u);
  db.StopDatabaseThread();
  EXPECT_EQ(Messages(), "queued\n");
}

TEST_F(CDvrDatabaseQueueConcurrency, StopRunsQueuedScriptsUpToTheFirstFailure) {
  CDvrDatabase db(0, eDatabaseLocationDVR, 0);
  testkit::JournalCapture journal;
  db.AsyncExecute("WAITFOR DELAY '00:00:01'", 0);
  db.AsyncExecute(Insert("first"), 0);
  db.AsyncExecute("SELECT nonsense FROM nowhere", 0);
  db.AsyncExecute(Insert("third"), 0);
  db.StopDatabaseThread();
  EXPECT_EQ(Messages(), "first\n");
  EXPECT_FALSE(journal.Matching("ODBC Error: SQLExecDirect() 42000").empty());
  EXPECT_EQ(journal.Matching("1 queued script(s) dropped").size(), 1u);
}

TEST_F(CDvrDatabaseQueueConcurrency, FailingScriptDoesNotStopTheThread) {
  CDvrDatabase db(0, eDatabaseLocationDVR, 0);
  db.AsyncExecute("SELECT nonsense FROM nowhere", 0);
  db.AsyncExecute(Insert("after the failure"), 0);
  ASSERT_TRUE(Drained(db));
  db.StopDatabaseThread();  // the last script, taken before the stop, is finished
  EXPECT_EQ(Messages(), "after the failure\n");
  // The owner's own statements still work.
  std::shared_ptr<CODBCRecordSet> rs = db.Execute("EXEC [Orvex-DVR].[dbo].[sp_check_footage] 1");
  EXPECT_EQ(CODBCRecordSet::IsRSOpen(rs), 1);
}

TEST_F(CDvrDatabaseQueueConcurrency, ManyProducersLoseNothing) {
  constexpr int kThreads = 4, kScripts = 25;
  {
    CDvrDatabase db(0, eDatabaseLocationDVR, 0);
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
      producers.emplace_back([&db, t] {
        for (int i = 0; i < kScripts; ++i) db.AsyncExecute(Insert("t" + std::to_string(t)), 1000);
      });
    for (auto& p : producers) p.join();
  }  // the destructor runs what is still queued
  EXPECT_EQ(Query("ORVEX-DVR", "SELECT COUNT(*) FROM audit"), std::to_string(kThreads * kScripts) + "\n");
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(Query("ORVEX-DVR", "SELECT COUNT(*) FROM audit WHERE message = 't" + std::to_string(t) + "'"),
              std::to_string(kScripts) + "\n");
}

// The cancel event set by another thread while the statement runs.
TEST_F(CDvrDatabaseQueueConcurrency, CancelFromAnotherThread) {
  auto db = Open("ORVEX-DVR");
  HANDLE cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done) {
      SetEvent(cancel);
      std::this_thread::yield();
    }
  });
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(db->Execute("WAITFOR DELAY '00:01:00'", adAsyncExecute, cancel), nullptr);
  done = true;
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  ResetEvent(cancel);
  std::shared_ptr<CODBCRecordSet> rs = db->Execute("EXEC [Orvex-DVR].[dbo].[sp_check_footage] 1", adAsyncExecute, cancel);
  EXPECT_EQ(CODBCRecordSet::IsRSOpen(rs), 1);
  CloseHandle(cancel);
}

}  // namespace
}  // namespace dbtest
