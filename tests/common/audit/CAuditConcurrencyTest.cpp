// The system audit from many threads: entries added while the writer flushes and
// acknowledges, and CAudit objects made and dropped concurrently, lose no row.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DatabaseTestSupport.h"
#include "common/audit/CAudit.h"
#include "common/audit/CAuditHelper.h"

namespace dbtest {
namespace {

class AuditConcurrency : public DatabaseTest {};

TEST_F(AuditConcurrency, AddersWritersAndInstancesTogether) {
  constexpr int kThreads = 4, kEntries = 25;
  std::shared_ptr<CAudit> keeper;  // keeps the helper alive throughout
  CreateAuditLogObject(keeper, "HTTP");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEntries; ++i) {
        std::shared_ptr<CAudit> audit;
        CreateAuditLogObject(audit, "T" + CString(std::to_string(t).c_str()));
        AddAuditLogEntry(audit, CString("m"), i % 5 == 0 ? eErrorLevelError : eErrorLevelInfo, "", "", i, "", "", 0);
        if (i % 7 == 0) audit->AcknowledgeAllErrors();
        (void)audit->HasUnacknowledgedErrors();
      }
    });
  for (auto& th : threads) th.join();
  keeper.reset();  // the last one: flushes what is left
  EXPECT_EQ(Query("ORVEX-DVR", "SELECT COUNT(*) FROM audit"), std::to_string(kThreads * kEntries) + "\n");
}

}  // namespace
}  // namespace dbtest
