// CDvrDatabase on one thread: the database chosen by location, the options Execute
// accepts, failed connections, the command time-out and a configuration that cannot be read.
#include "DatabaseTestSupport.h"
#include "common/database/CDvrDatabase.h"
#include "common/database/FieldGetters.h"
#include "common/database/OrvexSQL.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"

namespace dbtest {
namespace {

class DvrDatabaseTest : public DatabaseTest {};

TEST_F(DvrDatabaseTest, LocationChoosesTheDatabase) {
  struct Case {
    int location;
    const char* database;
  };
  // Locations 0 to 3 each pick their own database; 7 and -1 lie outside that range and fall back
  // to ORVEX-DVR, as location 0 does.
  const Case cases[] = {{0, "ORVEX-DVR"}, {1, "ORVEX-POS"}, {2, "ORVEX-AUDIT"}, {3, "ORVEX-VA"}, {7, "ORVEX-DVR"},
                        {-1, "ORVEX-DVR"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    CDvrDatabase db(0, tagEnumDatabaseLocationType(c.location), 0);
    const std::string cs = static_cast<const char*>(db.GetConnectionString());
    EXPECT_NE(cs.find(std::string("DATABASE=") + c.database + ";"), std::string::npos) << cs;
    EXPECT_EQ(db.GetConnected(), 0);  // nothing connected yet
    // Connect returns 1 on success, and only then does GetConnected read 1; the Execute below uses
    // that connection.
    EXPECT_EQ(db.Connect(), 1);
    EXPECT_EQ(db.GetConnected(), 1);
    std::shared_ptr<CODBCRecordSet> rs = db.Execute("WAITFOR DELAY '00:00:00'");
    EXPECT_TRUE(rs);
    EXPECT_EQ(CDvrDatabase::IsRSOpen(rs), 1);
  }
  // Both objects are built fresh. The DVR location's string equals the one OrvexSQL builds, and
  // the provider error is fixed text that points to the logs.
  EXPECT_STREQ(CDvrDatabase(0, eDatabaseLocationDVR, 0).GetConnectionString(), OrvexSQL::GetOrvexDVRConnectionString());
  EXPECT_STREQ(CDvrDatabase(0, eDatabaseLocationDVR, 0).GetProviderError(), "Check the logs for details");
}

TEST_F(DvrDatabaseTest, ExecuteAcceptsOnlyAsyncOrNoRecords) {
  struct Case {
    unsigned int options;
    bool accepted;
  };
  // Each options value is paired with whether Execute returns a record set. A refused value is
  // logged as a signed int, so 0x20 appears as "given: 32". 0xFFFFFFFF, which would print as -1,
  // is accepted and logs nothing.
  const Case cases[] = {{0xFFFFFFFFu, true}, {0x80, true}, {0x10, true}, {0x90, true}, {0x11, true},
                        {0, false},          {0x20, false}, {0x8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    CDvrDatabase db(0, eDatabaseLocationDVR, 0);
    testkit::JournalCapture journal;
    std::shared_ptr<CODBCRecordSet> rs = db.Execute("EXEC [Orvex-DVR].[dbo].[sp_check_footage] 1", c.options);
    EXPECT_EQ(rs != nullptr, c.accepted);
    auto refused = journal.Matching(
        "CDvrDatabase::Execute: only allowed ADODB::adAsyncExecute and adExecuteNoRecords, given: " +
        std::to_string(int(c.options)));
    EXPECT_EQ(refused.size(), c.accepted ? 0u : 1u);
    EXPECT_EQ(db.GetConnected(), c.accepted ? 1 : 0);  // refused before connecting
  }
}

TEST_F(DvrDatabaseTest, FailedConnectionIsReportedAndRetried) {
  // The ini gives the DVR database a wrong credential, so the first connect fails. The failure log
  // masks the password as PWD=***** and must not contain the written value.
  testkit::WriteFile(ConfigIniPath(), "[sql]\norvex_dvr_creds=Not-The-Password\n");
  CDvrDatabase db(0, eDatabaseLocationDVR, 0);
  testkit::JournalCapture journal;
  EXPECT_EQ(db.Execute("EXEC [Orvex-DVR].[dbo].[sp_check_footage] 1"), nullptr);
  EXPECT_EQ(journal.Matching("CDvrDatabase::Execute: Could not connect to DB").size(), 1u);
  auto failed = journal.Matching("Database connection failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].message.find("UID=orvex;PWD=*****;"), std::string::npos) << failed[0].message;
  EXPECT_EQ(failed[0].message.find("Not-The-Password"), std::string::npos);
  // An empty connection string is ignored; a good one is used by the next attempt.
  db.SetConnectionString("");
  // The empty string is rejected, so the bad credential stays in the connection string.
  EXPECT_NE(std::string(db.GetConnectionString()).find("Not-The-Password"), std::string::npos);
  // A working string is picked up by the next Execute, which connects without the object being
  // rebuilt.
  db.SetConnectionString(ConnectionString("ORVEX-DVR").c_str());
  std::shared_ptr<CODBCRecordSet> rs = db.Execute("EXEC [Orvex-DVR].[dbo].[sp_check_footage] 1");
  EXPECT_EQ(CODBCRecordSet::IsRSOpen(rs), 1);
  EXPECT_EQ(GetFieldLong("ret", rs), 0);
}

// Neither configuration file readable: no exception anywhere, the built-in port and
// passwords connect.
TEST_F(DvrDatabaseTest, UnreadableConfigurationFallsBackToBuiltIns) {
  // Both configuration paths are made into directories, so they exist but cannot be read as files.
  // Every location from 0 to 3 still gets localhost port 1433.
  testkit::RemoveTree(MssqlConfPath());
  testkit::MakeDirs(MssqlConfPath());
  testkit::MakeDirs(ConfigIniPath());
  for (int location = 0; location < 4; ++location) {
    CDvrDatabase db(0, tagEnumDatabaseLocationType(location), 0);
    EXPECT_NE(std::string(db.GetConnectionString()).find("SERVER=tcp:localhost,1433;"), std::string::npos);
    EXPECT_EQ(db.Connect(), 1) << location;
  }
}

TEST_F(DvrDatabaseTest, CommandTimeoutIsKeptAcrossConnects) {
  CDvrDatabase db(0, eDatabaseLocationAudit, 0);
  EXPECT_EQ(db.GetCommandTimeout(), 0);  // no connection object yet
  // Stored before any connection exists and applied when Connect runs.
  db.SetCommandTimeout(120);
  ASSERT_EQ(db.Connect(), 1);
  EXPECT_EQ(db.GetCommandTimeout(), 120);
  db.SetCommandTimeout(30);
  EXPECT_EQ(db.GetCommandTimeout(), 30);
  // Disconnect drops the connection object, so the getter reads 0 again. The stored 30 is applied
  // again by the next Connect.
  db.Disconnect();
  EXPECT_EQ(db.GetConnected(), 0);
  EXPECT_EQ(db.GetCommandTimeout(), 0);
  ASSERT_EQ(db.Connect(), 1);
  EXPECT_EQ(db.GetCommandTimeout(), 30);
  // Without a stored one, the connection's default.
  CDvrDatabase plain(0, eDatabaseLocationAudit, 0);
  ASSERT_EQ(plain.Connect(), 1);
  EXPECT_EQ(plain.GetCommandTimeout(), 10);
}

TEST_F(DvrDatabaseTest, DisconnectWithoutConnectionWarns) {
  testkit::JournalCapture journal;
  {
    CDvrDatabase db(0, eDatabaseLocationDVR, 0);
    db.Disconnect();
  }  // and once more from the destructor
  auto lines = journal.Matching("m_pDB is NULL");
  // One warning comes from the explicit Disconnect and one from the destructor; only the first is
  // checked for its priority.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].priority, "PRIORITY=LOG_WARNING");
}

TEST_F(DvrDatabaseTest, CancelledStatementGivesNoRecordSet) {
  CDvrDatabase db(0, eDatabaseLocationDVR, 0);
  // The manual-reset event is created already signalled, so the one-minute WAITFOR is cancelled
  // and Execute returns no record set.
  HANDLE cancel = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(db.Execute("WAITFOR DELAY '00:01:00'", 0xFFFFFFFFu, cancel), nullptr);
  // The default options with no event run synchronously.
  std::shared_ptr<CODBCRecordSet> rs = db.Execute("EXEC [Orvex-DVR].[dbo].[sp_check_footage] 1");
  EXPECT_EQ(CODBCRecordSet::IsRSOpen(rs), 1);
  CloseHandle(cancel);
}

}  // namespace
}  // namespace dbtest
