// The system and user audit against the stand-in: the statements written, the writer's
// flushes, the unacknowledged-errors state across restarts, and a slow database that must
// not hold up the threads adding entries.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "DatabaseTestSupport.h"
#include "TestKit.h"
#include "common/audit/CAudit.h"
#include "common/audit/CAuditHelper.h"
#include "common/settings/CDvrRegistry.h"
#include "common/audit/CUserAudit.h"

namespace dbtest {
namespace {

class AuditTest : public DatabaseTest {
 protected:
  std::string AuditRows() {
    return Query("ORVEX-DVR",
                 "SELECT source, message, error_level, address, category, code, reference, details FROM audit "
                 "ORDER BY idx");
  }
  unsigned int Acknowledged() {
    CDvrRegistry settings(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    return settings.ReadIntValue("LastAcknowledgedErrorIdx", 0);
  }
};

TEST_F(AuditTest, EntriesAreWrittenEscapedAndInOrder) {
  std::shared_ptr<CAudit> audit, silent;
  CreateAuditLogObject(audit, "HTTP");
  CreateAuditLogObject(silent, "");  // never given a source: records nothing
  AddAuditLogEntry(audit, CString("User Login: o'brien"), eErrorLevelInfo, "Network Log", "User Agent: it's", 0, "",
                   "10.0.0.1", 0);
  AddAuditLogEntry(silent, CString("lost"), eErrorLevelError, "", "", 0, "", "", 0);
  AddAuditLogEntry(audit, CString("Index damaged"), eErrorLevelWarning, "a'", "b", -5, "c'", "d", 1);
  std::shared_ptr<CAudit> none;
  AddAuditLogEntry(none, CString("nothing"), eErrorLevelInfo, "", "", 0, "", "", 0);  // empty pointer: no-op
  EXPECT_FALSE(silent->HasUnacknowledgedErrors());
  audit.reset();
  silent.reset();  // the last CAudit: the writer stops and what is queued is flushed
  EXPECT_EQ(AuditRows(),
            "HTTP|User Login: o'brien|0|10.0.0.1|Network Log|0||User Agent: it's\n"
            "HTTP|Index damaged|20|d|a'|-5|c'|b\n");
}

TEST_F(AuditTest, WriterFlushesWithoutBeingAsked) {
  std::shared_ptr<CAudit> audit;
  CreateAuditLogObject(audit, "HTTP");
  audit->AddEntry("tick", 30, "", "", 0, "", "", false);
  EXPECT_FALSE(audit->HasUnacknowledgedErrors());
  // The writer's five-second turn writes the entry on its own and raises the error state.
  EXPECT_TRUE(testkit::WaitUntil([&] { return audit->HasUnacknowledgedErrors(); }, 20000));
  audit.reset();  // waits for a flush in progress
  EXPECT_EQ(Query("ORVEX-DVR", "SELECT message, error_level FROM audit"), "tick|30\n");
}

TEST_F(AuditTest, ErrorStateSurvivesRestartUntilAcknowledged) {
  SetSetting("Orvex DVR\\", "LastAcknowledgedErrorIdx", "dword:7");
  {
    std::shared_ptr<CAudit> audit;
    CreateAuditLogObject(audit, "HTTP");
    // An empty audit table answers a NULL highest index: nothing is acknowledged or stored.
    audit->AcknowledgeAllErrors();
    EXPECT_TRUE(testkit::WaitUntil([] { return !CAuditHelper::GetInstance()->IsAcknowledgePending(); }, 20000));
    EXPECT_EQ(Acknowledged(), 7u);
    SetSetting("Orvex DVR\\", "LastAcknowledgedErrorIdx", "dword:0");
    audit->AddEntry("notice", 10, "", "", 0, "", "", false);
    audit->AddEntry("failure", 30, "", "", 0, "", "", false);
    EXPECT_FALSE(audit->HasUnacknowledgedErrors());  // raised when written
  }
  {
    std::shared_ptr<CAudit> audit;
    CreateAuditLogObject(audit, "HTTP");
    EXPECT_TRUE(audit->HasUnacknowledgedErrors());  // read back from the database
    audit->AcknowledgeAllErrors();
    EXPECT_TRUE(testkit::WaitUntil([&] { return !audit->HasUnacknowledgedErrors(); }, 20000));
    EXPECT_TRUE(testkit::WaitUntil([] { return !CAuditHelper::GetInstance()->IsAcknowledgePending(); }, 20000));
    EXPECT_EQ(Acknowledged(), 2u);
  }
  std::shared_ptr<CAudit> audit;
  CreateAuditLogObject(audit, "HTTP");
  EXPECT_FALSE(audit->HasUnacknowledgedErrors());
}

TEST_F(AuditTest, SlowDatabaseDoesNotBlockAdders) {
  std::shared_ptr<CAudit> audit;
  CreateAuditLogObject(audit, "HTTP");
  CAuditHelper* helper = CAuditHelper::GetInstance();
  helper->AddEntry(0, "WAITFOR DELAY '00:00:03'");
  audit->AcknowledgeAllErrors();  // flush now
  ASSERT_TRUE(testkit::WaitUntil([&] { return helper->GetQueueLength() == 0; }, 20000));
  // The flush is running the slow statement; adding must not wait for it.
  audit->AddEntry("during", 0, "", "", 0, "", "", false);
  EXPECT_EQ(helper->GetQueueLength(), 1);
  EXPECT_EQ(helper->IsAcknowledgePending(), 1);  // so the flush had not finished
  audit.reset();
  EXPECT_EQ(Query("ORVEX-DVR", "SELECT message FROM audit"), "during\n");
}

TEST_F(AuditTest, UserAuditHeaderAndDetailRows) {
  struct Case {
    const char* infos;
    const char* types;
    const char* details;  // detail rows of the event
  };
  const Case cases[] = {
      {"", "", ""},
      {"a,b", "x", "a|x\n"},
      {"it's,b", "x,y", "it's|x\nb|y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.infos);
    {
      std::shared_ptr<CUserAudit> audit;
      CreateUserAuditLogObject(audit);
      AddUserAuditLogEntry(audit, "o'brien", "login_failed", c.infos, c.types);
    }  // the destructor runs the queued statements
    EXPECT_EQ(Query("ORVEX-AUDIT", "SELECT user_name, event, event_type FROM audit_events"),
              "o'brien|login_failed|ORVEX\n");
    EXPECT_EQ(Query("ORVEX-AUDIT", "SELECT details_info, details_info_type FROM audit_event_details ORDER BY idx"),
              c.details);
    Query("ORVEX-AUDIT", "DELETE FROM audit_event_details");
    Query("ORVEX-AUDIT", "DELETE FROM audit_events");
  }
}

// Holds a write lock on one of the stand-in's database files, as a long transaction of
// another program would, until destroyed.
class DatabaseLock {
 public:
  explicit DatabaseLock(const std::string& file) : m_marker(file + ".locked") {
    const std::string script = "import sqlite3,sys\nc=sqlite3.connect(sys.argv[1],isolation_level=None)\n"
                               "c.execute('BEGIN EXCLUSIVE')\nopen(sys.argv[2],'w').close()\nsys.stdin.read()\n";
    const std::string command = std::string(testkit::Python3()) + " -c \"" + Escaped(script) + "\" '" + file + "' '" +
                                m_marker + "'";
    m_pipe = popen(command.c_str(), "w");
  }
  ~DatabaseLock() {
    if (m_pipe) pclose(m_pipe);
  }
  bool Held() const {
    return m_pipe && testkit::WaitUntil([&] { return access(m_marker.c_str(), F_OK) == 0; }, 10000);
  }

 private:
  static std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
      out += c;
    }
    return out;
  }
  std::string m_marker;
  FILE* m_pipe = nullptr;
};

TEST_F(AuditTest, ALockedAuditDatabaseHoldsUpNoCallerAndTheQueueStaysBounded) {
  testkit::JournalCapture journal;
  std::shared_ptr<CUserAudit> audit;
  CreateUserAuditLogObject(audit);
  auto lock = std::make_unique<DatabaseLock>(DataDir() + "/orvex-audit.db");
  ASSERT_TRUE(lock->Held());
  // More events than the queue holds: each call only queues, the oldest make room.
  const long events = CUserAudit::MAX_QUEUE + 20;
  auto adding = std::async(std::launch::async, [&] {
    for (long i = 0; i < events; ++i)
      audit->UserEvent("0A1B2C3D-0000-1111-2222-333344445555", "u", ("e" + std::to_string(i)).c_str(), "", "");
  });
  ASSERT_EQ(adding.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LE(audit->GetQueueLength(), CUserAudit::MAX_QUEUE);
  EXPECT_EQ(journal.Matching("dropping the oldest").size(), 1u);
  // The stop gives the writer its time limit, not a statement's wait for the lock per event.
  auto stopping = std::async(std::launch::async, [&] { audit.reset(); });
  ASSERT_EQ(stopping.wait_for(std::chrono::seconds(CUserAudit::STOP_FLUSH_MS / 1000 + 5)), std::future_status::ready);
  EXPECT_EQ(journal.Matching("queued statements dropped").size(), 1u);
  // Released: the writer left behind ends with its statement; nothing that was queued at the
  // stop is written after it.
  lock.reset();
  EXPECT_TRUE(testkit::WaitUntil([] { return CUserAudit::RunningWriters() == 0; }, 20000));
  EXPECT_EQ(Query("ORVEX-AUDIT", "SELECT COUNT(*) FROM audit_events WHERE event = 'e" + std::to_string(events - 1) + "'"),
            "0\n");
}

TEST_F(AuditTest, SystemAuditQueueIsBoundedAndItsStopFlushTimeLimited) {
  testkit::JournalCapture journal;
  std::shared_ptr<CAudit> audit;
  CreateAuditLogObject(audit, "HTTP");
  CAuditHelper* helper = CAuditHelper::GetInstance();
  for (size_t i = 0; i < CAuditHelper::MAX_QUEUE + 5; ++i) audit->AddEntry("early", 0, "", "", 0, "", "", false);
  helper->AddEntry(0, "WAITFOR DELAY '00:00:07'");  // longer than the stop's limit
  audit->AddEntry("last", 0, "", "", 0, "", "", false);
  EXPECT_EQ(static_cast<size_t>(helper->GetQueueLength()), CAuditHelper::MAX_QUEUE);
  EXPECT_EQ(journal.Matching("dropping the oldest").size(), 1u);
  // The stop writes what it can within its limit; the entry after the slow one is given up.
  audit.reset();
  EXPECT_EQ(journal.Matching("entries not written").size(), 1u);
  EXPECT_EQ(Query("ORVEX-DVR", "SELECT message, COUNT(*) FROM audit GROUP BY message"),
            "early|" + std::to_string(CAuditHelper::MAX_QUEUE - 2) + "\n");
}

TEST(AuditStatements, GuidAndArguments) {
  struct Case {
    const char* guid;
    const char* user;
    const char* info;
    const char* sql;
  };
  const Case cases[] = {
      {"0A1B2C3D-0000-1111-2222333344445555", "u", "",
       "EXEC [Orvex-Audit].[dbo].[orvex_audit_set_details] @guid = '0A1B2C3D-0000-1111-2222-333344445555', "
       "@event_type = 'ORVEX', @user = 'u'"},
      {"0A1B2C3D-0000-1111-2222-333344445555", "", "i'",
       "EXEC [Orvex-Audit].[dbo].[orvex_audit_set_details] @guid = '0A1B2C3D-0000-1111-2222-333344445555', "
       "@event_type = 'ORVEX', @details_info = 'i'''"},
      // Too short to have the position: left as it is.
      {"0A1B", "", "", "EXEC [Orvex-Audit].[dbo].[orvex_audit_set_details] @guid = '0A1B', @event_type = 'ORVEX'"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(CUserAudit::BuildSetDetailsSQL(c.guid, c.user, "", c.info, ""), c.sql);
  EXPECT_STREQ(CAudit::BuildInsertSQL("S", "it's", "2024-05-06 11:00:00", 30, "a", "b", 7, "c", "d"),
               "EXEC [Orvex-DVR].[dbo].[sp_insert_audit] N'S', N'it''s', N'2024-05-06 11:00:00', 30, N'd', N'a', 7, "
               "N'c', N'b'");
}

}  // namespace
}  // namespace dbtest
