// CDatabase against the real driver manager and the stand-in: logins, diagnostics in the
// log, time-outs, transactions, reconnection, formatted statements and asynchronous
// execution with cancellation.
#include <chrono>
#include <cstdio>
#include <string>

#include "DatabaseTestSupport.h"
#include "common/database/FieldGetters.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"

namespace dbtest {
namespace {

class DatabaseConnectionTest : public DatabaseTest {};

std::string Get(CDatabase& settings, const std::string& name) {
  std::shared_ptr<CODBCRecordSet> rs = settings.Execute(
      ("dbo.sp_get_registry_key 'Local Machine', 'T\\', '" + name + "', 'string:none'").c_str());
  if (!CODBCRecordSet::IsRSOpen(rs)) return "<failed>";
  return static_cast<const char*>(GetFieldString("key_value", rs));
}

bool Set(CDatabase& settings, const std::string& name) {
  return settings.Execute(("dbo.sp_set_registry_key 'Local Machine', 'T\\', '" + name + "', 'string:set'").c_str()) !=
         nullptr;
}

TEST_F(DatabaseConnectionTest, FailedLoginIsLoggedWithoutThePassword) {
  testkit::JournalCapture journal;
  CDatabase db(ConnectionString("ORVEX-DVR", "Wr0ng;pass").c_str(), 0, 0);
  EXPECT_EQ(db.Connect(), 0);
  EXPECT_EQ(db.GetConnected(), 0);
  EXPECT_EQ(db.Execute("EXEC [Orvex-DVR].[dbo].[sp_check_footage] 1"), nullptr);  // tried again, and failed
  auto failed = journal.Matching("Database connection failed");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_NE(failed[0].message.find("UID=orvex;PWD=*****;pass;DATABASE=ORVEX-DVR;"), std::string::npos)
      << failed[0].message;
  EXPECT_EQ(failed[0].priority, "PRIORITY=LOG_ERR");
  for (const auto& e : journal.Entries()) EXPECT_EQ(e.message.find("Wr0ng"), std::string::npos) << e.message;
  // The driver's reason, with its SQLSTATE.
  EXPECT_FALSE(journal.Matching("ODBC Error: SQLDriverConnect() 28000:1:18456:").empty());

  // The stored values, and a Connect that replaces them, succeeds.
  EXPECT_EQ(db.Connect(ConnectionString("ORVEX-DVR").c_str(), "orvex", "secret", 0), 1);
  EXPECT_STREQ(db.GetConnectionString(), ConnectionString("ORVEX-DVR").c_str());
  EXPECT_STREQ(db.GetUserID(), "orvex");
  EXPECT_STREQ(db.GetPassword(), "secret");
  EXPECT_EQ(db.GetConnected(), 1);
  db.SetPassword("");
  EXPECT_EQ(db.GetPassword(), nullptr);
  db.SetUserID(std::string(2000, 'u').c_str());
  EXPECT_EQ(std::string(db.GetUserID()).size(), CDatabase::MAX_TEXT);
}

TEST_F(DatabaseConnectionTest, FailedStatementsLogTheirSqlState) {
  auto dvr = Open("ORVEX-DVR");
  testkit::JournalCapture journal;
  EXPECT_EQ(dvr->Execute("SELECT * FROM users"), nullptr);
  auto lines = journal.Matching("ODBC Error: SQLExecDirect() 42000:1:102:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].message.find("MESSAGE=(CDatabase.cpp,"), std::string::npos) << lines[0].message;
  EXPECT_NE(lines[0].message.find("[SQL Server]"), std::string::npos) << lines[0].message;
  EXPECT_EQ(lines[0].priority, "PRIORITY=LOG_ERR");
  // The connection is still good.
  std::shared_ptr<CODBCRecordSet> rs = dvr->Execute("EXEC [Orvex-DVR].[dbo].[sp_check_footage] 1");
  EXPECT_EQ(CODBCRecordSet::IsRSOpen(rs), 1);
  EXPECT_EQ(dvr->GetLastErrorNum(), 0);
}

TEST_F(DatabaseConnectionTest, TimeoutsAreSetOnEveryConnect) {
  struct Case {
    int longTimeouts;
    long login, command;
  };
  for (const Case& c : {Case{0, 5, 10}, Case{1, 60, 300}}) {
    CDatabase db(ConnectionString("ORVEX-DVR").c_str(), 0, c.longTimeouts);
    EXPECT_EQ(db.GetConnectionTimeout(), 0);  // no handle yet
    db.SetCommandTimeout(99);                 // no effect without a handle
    ASSERT_EQ(db.Connect(), 1);
    EXPECT_EQ(db.GetConnectionTimeout(), c.login);
    EXPECT_EQ(db.GetCommandTimeout(), c.command);
    db.SetCommandTimeout(120);
    db.SetConnectionTimeout(7);
    EXPECT_EQ(db.GetCommandTimeout(), 120);
    EXPECT_EQ(db.GetConnectionTimeout(), 7);
    ASSERT_EQ(db.Reconnect(), 1);
    EXPECT_EQ(db.GetCommandTimeout(), c.command);
    db.Disconnect();
    EXPECT_EQ(db.GetCommandTimeout(), 0);
  }
}

TEST_F(DatabaseConnectionTest, NestedTransactions) {
  auto writer = Open("ORVEX-SETTINGS");
  auto reader = Open("ORVEX-SETTINGS");
  // Without a transaction, commit and rollback fail and change nothing.
  EXPECT_EQ(writer->CommitTrans(), 0);
  EXPECT_EQ(writer->RollbackTrans(), 0);

  ASSERT_EQ(writer->BeginTrans(), 1);
  ASSERT_TRUE(Set(*writer, "a"));
  EXPECT_EQ(Get(*reader, "a"), "string:none");
  EXPECT_EQ(writer->CommitTrans(), 1);
  EXPECT_EQ(Get(*reader, "a"), "string:set");

  ASSERT_EQ(writer->BeginTrans(), 1);
  ASSERT_TRUE(Set(*writer, "b"));
  EXPECT_EQ(writer->RollbackTrans(), 1);
  EXPECT_EQ(Get(*reader, "b"), "string:none");

  // Inner commit, outer commit: both levels' work is kept.
  ASSERT_EQ(writer->BeginTrans(), 1);
  ASSERT_TRUE(Set(*writer, "c"));
  ASSERT_EQ(writer->BeginTrans(), 1);
  ASSERT_TRUE(Set(*writer, "d"));
  EXPECT_EQ(writer->CommitTrans(), 1);
  EXPECT_EQ(Get(*reader, "d"), "string:none");  // still inside the outer one
  EXPECT_EQ(writer->CommitTrans(), 1);
  EXPECT_EQ(Get(*reader, "c"), "string:set");
  EXPECT_EQ(Get(*reader, "d"), "string:set");

  // Inner rollback: the outer commit rolls everything back and says so.
  ASSERT_EQ(writer->BeginTrans(), 1);
  ASSERT_TRUE(Set(*writer, "e"));
  ASSERT_EQ(writer->BeginTrans(), 1);
  ASSERT_TRUE(Set(*writer, "f"));
  EXPECT_EQ(writer->RollbackTrans(), 1);
  EXPECT_EQ(writer->CommitTrans(), 0);
  EXPECT_EQ(Get(*reader, "e"), "string:none");
  EXPECT_EQ(Get(*reader, "f"), "string:none");

  // Auto-commit is back on.
  ASSERT_TRUE(Set(*writer, "g"));
  EXPECT_EQ(Get(*reader, "g"), "string:set");
  EXPECT_EQ(writer->CommitTrans(), 0);
}

TEST_F(DatabaseConnectionTest, TransactionStateIsClearedByReconnect) {
  auto writer = Open("ORVEX-SETTINGS");
  auto reader = Open("ORVEX-SETTINGS");
  ASSERT_EQ(writer->BeginTrans(), 1);
  ASSERT_TRUE(Set(*writer, "lost"));
  ASSERT_EQ(writer->Reconnect(), 1);  // the open transaction goes with the old connection
  EXPECT_EQ(writer->CommitTrans(), 0);
  EXPECT_EQ(Get(*reader, "lost"), "string:none");
  ASSERT_TRUE(Set(*writer, "kept"));  // auto-commit again
  EXPECT_EQ(Get(*reader, "kept"), "string:set");
  // BeginTrans on a dropped connection reconnects first.
  writer->SetConnected(0);
  ASSERT_EQ(writer->BeginTrans(), 1);
  EXPECT_EQ(writer->GetConnected(), 1);
  ASSERT_TRUE(Set(*writer, "late"));
  EXPECT_EQ(writer->CommitTrans(), 1);
  EXPECT_EQ(Get(*reader, "late"), "string:set");
}

// The settings database's file is replaced by another one (a restore); a dropped
// connection is opened again by the next statement and sees the new file, and a connection
// that cannot be opened is tried again by every statement until it can.
TEST_F(DatabaseConnectionTest, ReconnectsAfterTheDatabaseFileIsReplaced) {
  SetSetting("T\\", "v", "string:old");
  auto db = Open("ORVEX-SETTINGS");
  ASSERT_EQ(Get(*db, "v"), "string:old");

  testkit::TempDir other;
  ASSERT_EQ(RunProgram({ORVEX_SQL_SEED, "--data-dir", other.path(), "demo", "sa"}).status, 0);
  ASSERT_EQ(RunProgram({ORVEX_SQL_SEED, "--data-dir", other.path(), "setting", "Local Machine", "T\\", "v",
                        "string:new"})
                .status,
            0);
  const std::string file = DataDir() + "/orvex-settings.db";
  ASSERT_EQ(std::rename((other.path() + "/orvex-settings.db").c_str(), file.c_str()), 0);

  db->SetConnected(0);
  EXPECT_EQ(Get(*db, "v"), "string:new");
  EXPECT_EQ(db->GetConnected(), 1);

  // The login is gone from the server (master replaced by one without it): every statement
  // fails and tries again; once it is back, the next statement connects.
  const std::string master = DataDir() + "/master.db";
  ASSERT_EQ(std::rename(master.c_str(), (master + ".away").c_str()), 0);
  db->SetConnected(0);
  EXPECT_EQ(db->Execute("dbo.sp_get_registry_key 'Local Machine', 'T\\', 'v', 'string:'"), nullptr);
  EXPECT_EQ(db->GetConnected(), 0);
  EXPECT_EQ(db->Execute("dbo.sp_get_registry_key 'Local Machine', 'T\\', 'v', 'string:'"), nullptr);
  ASSERT_EQ(std::rename((master + ".away").c_str(), master.c_str()), 0);
  EXPECT_EQ(Get(*db, "v"), "string:new");

  // Without auto-reconnect a dropped connection stays down.
  db->SetAutoReconnect(0);
  db->SetConnected(0);
  EXPECT_EQ(db->Execute("dbo.sp_get_registry_key 'Local Machine', 'T\\', 'v', 'string:'"), nullptr);
  EXPECT_EQ(db->GetConnected(), 0);
  db->SetAutoReconnect(1);
  EXPECT_EQ(Get(*db, "v"), "string:new");
}

TEST_F(DatabaseConnectionTest, FormattedStatementsOfAnyLength) {
  auto settings = Open("ORVEX-SETTINGS");
  const std::string value(3000, 'x');
  ASSERT_TRUE(settings->Execute(-1, "dbo.sp_set_registry_key 'Local Machine', 'T\\', '%s', 'string:%s'", "long",
                                value.c_str()));
  std::shared_ptr<CODBCRecordSet> rs =
      settings->Execute(-1, "dbo.sp_get_registry_key 'Local Machine', 'T\\', '%s', 'string:'", "long");
  EXPECT_EQ(std::string(GetFieldString("key_value", rs)), "string:" + value);
}

TEST_F(DatabaseConnectionTest, LockFlagAndSubclassLock) {
  struct Counting : CDatabase {
    using CDatabase::CDatabase;
    void Lock() override { ++locks; }
    void Unlock() override { ++unlocks; }
    int locks = 0, unlocks = 0;
  };
  Counting db(ConnectionString("ORVEX-DVR").c_str(), 1, 0);
  ASSERT_EQ(db.Connect(), 1);
  EXPECT_TRUE(db.Execute("EXEC [Orvex-DVR].[dbo].[sp_check_footage] 1"));
  EXPECT_EQ(db.Execute("nonsense"), nullptr);
  EXPECT_EQ(db.locks, 2);
  EXPECT_EQ(db.unlocks, 2);
  // The real lock is taken and released around each statement.
  auto locked = Open("ORVEX-DVR", 1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(locked->Execute("EXEC [Orvex-DVR].[dbo].[sp_check_footage] 1"));
}

// A cancel event set before the statement ends: the statement is cancelled, the caller gets
// no record set, and the statement is freed so that the connection goes on working.
TEST_F(DatabaseConnectionTest, AsynchronousStatementCancelledDuringWaitFor) {
  auto db = Open("ORVEX-DVR");
  HANDLE cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Not cancelled: an asynchronous statement completes with its result.
  std::shared_ptr<CODBCRecordSet> rs = db->Execute("EXEC [Orvex-DVR].[dbo].[sp_check_footage] 1", adAsyncExecute, cancel);
  ASSERT_EQ(CODBCRecordSet::IsRSOpen(rs), 1);
  EXPECT_EQ(GetFieldLong("ret", rs), 0);

  testkit::JournalCapture journal;
  SetEvent(cancel);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(db->Execute("WAITFOR DELAY '00:01:00'", -1, cancel), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  EXPECT_FALSE(journal.Matching("ODBC Error: SQLExecDirect() HY008").empty());
  EXPECT_TRUE(journal.Matching("SQLCancel(hStmt)").empty());  // the cancel itself succeeded

  // A failed asynchronous statement: no record set either.
  ResetEvent(cancel);
  EXPECT_EQ(db->Execute("WAITFOR DELAY '1:99'", adAsyncExecute, cancel), nullptr);
  EXPECT_FALSE(journal.Matching("ODBC Error: SQLExecDirect() 42000").empty());

  // The connection carries on, synchronously and asynchronously.
  EXPECT_EQ(db->GetConnected(), 1);
  rs = db->Execute("EXEC [Orvex-DVR].[dbo].[sp_check_footage] 1");
  EXPECT_EQ(CODBCRecordSet::IsRSOpen(rs), 1);
  rs = db->Execute("WAITFOR DELAY '00:00:00'", adAsyncExecute, cancel);
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->GetFieldsCount(), 0);
  CloseHandle(cancel);
}

}  // namespace
}  // namespace dbtest
