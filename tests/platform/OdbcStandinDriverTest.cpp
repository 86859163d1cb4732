// The stand-in as an ODBC driver: logins, refusal of anything but the system's statements,
// result delivery in the C types the system binds, asynchronous execution with
// cancellation, transactions and concurrent connections.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "OdbcStandinTest.h"

namespace odbcstandin {
namespace {

// Adds nothing of its own; the tests use the inherited connection, seeding and diagnostic helpers.
class DriverTest : public OdbcStandinTest {};

TEST_F(DriverTest, LoginsAreChecked) {
  Seed({"login", "viewer", "right-password"});
  struct Case {
    const char* connectionString;
    bool ok;
    const char* state;
    SQLINTEGER native;
  };
  // Keywords, the user name and the database name match without regard to case, braces around a
  // value are removed, and a missing SERVER is accepted. The password must match exactly, and a
  // missing UID fails like a wrong one. An unknown database and a trusted connection each fail
  // with their own state or native code.
  const Case cases[] = {
      {"DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,1433;UID=viewer;PWD=right-password;DATABASE=Orvex-DVR;", true, "", 0},
      {"driver={ODBC Driver 17 for SQL Server};uid=VIEWER;pwd={right-password};database=orvex-settings", true, "", 0},
      {"DRIVER={ODBC Driver 17 for SQL Server};UID=viewer;PWD=wrong;DATABASE=ORVEX-DVR;", false, "28000", 18456},
      {"DRIVER={ODBC Driver 17 for SQL Server};UID=viewer;PWD=RIGHT-PASSWORD;DATABASE=ORVEX-DVR;", false, "28000", 18456},
      {"DRIVER={ODBC Driver 17 for SQL Server};UID=nobody;PWD=right-password;DATABASE=ORVEX-DVR;", false, "28000", 18456},
      {"DRIVER={ODBC Driver 17 for SQL Server};PWD=right-password;DATABASE=ORVEX-DVR;", false, "28000", 18456},
      {"DRIVER={ODBC Driver 17 for SQL Server};UID=viewer;PWD=right-password;DATABASE=Nonexistent;", false, "42000", 4060},
      {"DRIVER={ODBC Driver 17 for SQL Server};UID=viewer;PWD=right-password;Trusted_Connection=yes;", false, "28000", 18452},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connectionString);
    SQLHDBC dbc;
    // The handle is returned even on failure, so the diagnostics can be read from it.
    SQLRETURN rc = TryConnect(c.connectionString, &dbc);
    EXPECT_EQ(SQL_SUCCEEDED(rc), c.ok);
    if (!c.ok) {
      Diag d = FirstDiag(SQL_HANDLE_DBC, dbc);
      EXPECT_EQ(d.state, c.state) << d.message;
      EXPECT_EQ(d.native, c.native);
    }
  }
  // Only hashes are stored.
  std::string logins = Seed({"sql", "master", "SELECT password_hash FROM logins WHERE name = 'viewer'"});
  EXPECT_EQ(logins.find("right-password"), std::string::npos);
  // rfind from position 0 is a starts-with test: the stored hash text must begin with sha256$.
  EXPECT_EQ(logins.rfind("sha256$", 0), 0u) << logins;
}

TEST_F(DriverTest, OnlyThisMachinesServerOnItsPortAnswers) {
  Seed({"login", "viewer", "right-password"});
  struct Case {
    const char* port;    // ORVEX_SQL_PORT, null for unset
    const char* server;  // SERVER of the connection string
    bool ok;
  };
  // Without the variable, only local names on port 1433 or with no port are accepted. Once the
  // variable holds a number, only that port matches, and a bare host, which means 1433, no longer
  // does. A non-numeric value is ignored.
  const Case cases[] = {
      {nullptr, "tcp:localhost,1433", true},
      {nullptr, "localhost", true},
      {nullptr, "127.0.0.1,1433", true},
      {nullptr, "(local)", true},
      {nullptr, "tcp:localhost,1434", false},
      {nullptr, "tcp:localhost,", false},
      {nullptr, "tcp:localhost,1433;x", false},
      {nullptr, "tcp:db.example.com,1433", false},
      {"1533", "tcp:localhost,1533", true},
      {"1533", "tcp:localhost,1433", false},
      {"1533", "localhost", false},
      {"junk", "tcp:localhost,1433", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " port " + (c.port ? c.port : "unset"));
    // The environment is read at each connect, as the differing outcomes per case show.
    if (c.port)
      setenv("ORVEX_SQL_PORT", c.port, 1);
    else
      unsetenv("ORVEX_SQL_PORT");
    SQLHDBC dbc;
    // Braces keep a semicolon inside the SERVER value, so "1433;x" reaches the driver as part of
    // the server name.
    SQLRETURN rc = TryConnect("DRIVER={ODBC Driver 17 for SQL Server};SERVER={" + std::string(c.server) +
                                  "};UID=viewer;PWD=right-password;DATABASE=ORVEX-DVR;",
                              &dbc);
    EXPECT_EQ(SQL_SUCCEEDED(rc), c.ok);
    if (!c.ok) {
      Diag d = FirstDiag(SQL_HANDLE_DBC, dbc);
      // Every refused server gets the same state and native code, whatever the reason.
      EXPECT_EQ(d.state, "08001") << d.message;
      EXPECT_EQ(d.native, 10061);
    }
  }
  // Later tests expect the default port.
  unsetenv("ORVEX_SQL_PORT");
}

TEST_F(DriverTest, AnythingButTheSystemsStatementsFailsLikeSqlServer) {
  SQLHDBC dbc = Connect("ORVEX-SETTINGS");
  struct Case {
    const char* sql;
    const char* state;
    SQLINTEGER native;
  };
  // Only single calls to the expected procedures pass. Free SELECT and DROP, a second batched
  // statement and a trailing comment all fail as syntax errors. In the two quote cases, the first
  // ends with an open quote and the second with a bare word, and each has its own native code.
  // Database-qualified names are checked against this connection's database, and the remaining
  // cases cover wrong argument counts, parameter names, numbers and the WAITFOR time.
  const Case cases[] = {
      {"SELECT * FROM registry_values", "42000", 102},
      {"DROP TABLE registry_values", "42000", 102},
      {"dbo.sp_get_registry_key 'a', 'b', 'c', 'd'; DELETE FROM registry_values", "42000", 102},
      {"dbo.sp_get_registry_key 'a', 'b', 'c', 'd' --", "42000", 102},
      // A value with an unescaped quote (the registry texts are pasted as they stand).
      {"dbo.sp_set_registry_key 'Local Machine', 'Orvex DVR\\', 'SiteName', 'string:O'Brien'", "42000", 105},
      {"dbo.sp_set_registry_key 'Local Machine', 'Orvex DVR\\', 'SiteName', 'string:O'Brien", "42000", 102},
      {"dbo.sp_nothing 'a'", "42000", 2812},
      {"xp_cmdshell 'ls'", "42000", 2812},
      {"sys.sp_get_registry_key 'a', 'b', 'c', 'd'", "42000", 2812},
      {"[ORVEX-DVR].dbo.sp_get_registry_key 'a', 'b', 'c', 'd'", "42000", 40515},
      {"[Elsewhere].dbo.sp_get_registry_key 'a', 'b', 'c', 'd'", "42000", 911},
      {"exec [Orvex-DVR].[dbo].[sp_validate_logon] N'admin', N'admin', N'', N'', N''", "42000", 40515},
      {"exec dbo.sp_validate_logon N'admin', N'admin', N'', N'', N''", "42000", 2812},
      {"SELECT MAX(idx) AS max_idx FROM [ORVEX-DVR].dbo.audit", "42000", 40515},
      {"SELECT MAX(idx) AS max_idx FROM dbo.audit", "42S02", 208},
      {"dbo.sp_get_registry_key 'a', 'b', 'c'", "42000", 201},
      {"dbo.sp_get_registry_key 'a', 'b', 'c', 'd', 'e'", "42000", 8144},
      {"dbo.sp_get_registry_key @user_name = 'a', 'b', 'c', 'd'", "42000", 119},
      {"dbo.sp_get_registry_key 'a', 'b', 'c', @nope = 'd'", "42000", 8145},
      {"dbo.sp_enum_registry_key 'a', 'b', 'x'", "42000", 8114},
      {"dbo.sp_enum_registry_key 'a', 'b', 99999999999", "22003", 8115},
      {"WAITFOR DELAY '1:99'", "42000", 148},
      {"", "42000", 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Outcome o = Run(dbc, c.sql);
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(o.diag.state, c.state) << o.diag.message;
    EXPECT_EQ(o.diag.native, c.native) << o.diag.message;
    // Each message must carry the bracketed server tag that the driver puts in front of server
    // errors.
    EXPECT_NE(o.diag.message.find("[SQL Server]"), std::string::npos) << o.diag.message;
  }
  // Nothing of it reached the data.
  Outcome o = Run(dbc, "dbo.sp_get_registry_key 'Local Machine', 'Orvex DVR\\', 'SiteName', 'string:'");
  ASSERT_EQ(o.rows.size(), 1u);
  EXPECT_EQ(o.rows[0][0], "string:ORVEX Demo Recorder");
}

TEST_F(DriverTest, InvalidDateTimesAndGuidsAreRejected) {
  SQLHDBC dvr = Connect("ORVEX-DVR");
  // February 30 does not exist, so the date text is rejected with 22007.
  Outcome o = Run(dvr, "EXEC [Orvex-DVR].[dbo].[sp_insert_audit] N'S', N'M', N'2024-02-30 10:00:00', 0, N'', N'', 0, N'', N''");
  EXPECT_EQ(o.diag.state, "22007");
  EXPECT_EQ(o.diag.native, 241);
  SQLHDBC audit = Connect("ORVEX-AUDIT");
  // The 35-character GUID form (without the fourth hyphen) is not a uniqueidentifier.
  o = Run(audit,
          "EXEC [Orvex-Audit].[dbo].[orvex_audit_set_details] @guid = '0A1B2C3D-0000-1111-2222333344445555', "
          "@event_type = 'ORVEX'");
  EXPECT_EQ(o.diag.state, "42000");
  EXPECT_EQ(o.diag.native, 8169);
}

// Reads the footage row in the C types the system's record set and getters bind.
TEST_F(DriverTest, ValuesConvertToTheBoundCTypes) {
  // Seeds one footage row for camera 4, with a start time that has a .250 fraction.
  Seed({"footage", "4", "/rec/2/", "e.mjpg", "1234", "2024-05-06 10:00:00.250", "2024-05-06 10:10:00", "6", "1"});
  SQLHDBC dbc = Connect("ORVEX-DVR");
  SQLHSTMT stmt = NewStatement(dbc);
  const char* sql =
      "SELECT d.directory AS footage_directory, e.footage_filename AS footage_filename, e.footage_number_images AS "
      "footage_number_images, e.start_time as start_time, e.end_time as end_time, (record_constant + record_motion * "
      "2 + record_alarm * 4) as record_mode FROM [Orvex-DVR].[dbo].[events] e, [Orvex-DVR].[dbo].[directory] d WHERE "
      "e.camera_number=4   AND (e.end_time >= '2024-05-06 00:00:00' AND e.start_time <='2024-05-06 23:59:59')  AND "
      "(e.directory_id = d.idx) ORDER BY e.start_time, e.idx";
  ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS);
  char directory[261];
  SQLLEN directoryLength = 0, imagesLength = 0, startLength = 0, endLength = 0, modeLength = 0;
  SQLBIGINT images = 0;
  SQL_TIMESTAMP_STRUCT start{};
  char end[24];
  double mode = 0;
  // Column 2 is left unbound so that it can be read in pieces with SQLGetData below.
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, directory, sizeof directory, &directoryLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_SBIGINT, &images, 0, &imagesLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 4, SQL_C_TYPE_TIMESTAMP, &start, 0, &startLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 5, SQL_C_CHAR, end, sizeof end, &endLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 6, SQL_C_DOUBLE, &mode, 0, &modeLength), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_STREQ(directory, "/rec/2/");
  // The length excludes the terminating NUL: "/rec/2/" is 7 characters.
  EXPECT_EQ(directoryLength, 7);
  EXPECT_EQ(images, 1234);
  EXPECT_EQ(start.year, 2024);
  EXPECT_EQ(start.month, 5);
  EXPECT_EQ(start.day, 6);
  EXPECT_EQ(start.hour, 10);
  // The fraction is in nanoseconds, so .250 s is 250000000.
  EXPECT_EQ(start.fraction, 250000000u);
  // A timestamp read as text always gets three fractional digits, 23 characters plus NUL, which
  // fills the 24-byte buffer.
  EXPECT_STREQ(end, "2024-05-06 10:10:00.000");
  EXPECT_EQ(mode, 6.0);
  // Unbound columns through SQLGetData: an int as SLONG and as binary, a text in pieces.
  SQLINTEGER images32 = 0;
  SQLLEN length = 0;
  // SQLGetData may read bound columns and columns before the last bound one, in any order.
  ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_SLONG, &images32, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(images32, 1234);
  unsigned char raw[8];
  ASSERT_EQ(SQLGetData(stmt, 6, SQL_C_BINARY, raw, sizeof raw, &length), SQL_SUCCESS);
  // As binary, the integer comes out as its 4 raw bytes, read here in host byte order.
  ASSERT_EQ(length, 4);
  int32_t rawMode;
  std::memcpy(&rawMode, raw, 4);
  EXPECT_EQ(rawMode, 6);
  char piece[3];
  std::string file;
  SQLRETURN rc;
  // The 3-byte buffer takes two characters and a NUL per call: "e." and "mj" come back with 01004
  // truncation, "pg" with success, then SQL_NO_DATA.
  while ((rc = SQLGetData(stmt, 2, SQL_C_CHAR, piece, sizeof piece, &length)) != SQL_NO_DATA) {
    ASSERT_TRUE(SQL_SUCCEEDED(rc));
    file += piece;
    if (rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, stmt).state, "01004");
    }
  }
  EXPECT_EQ(file, "e.mjpg");
  // A text column in a too-small bound buffer is cut and flagged.
  SQLBindCol(stmt, 1, SQL_C_CHAR, directory, 4, &directoryLength);
  SQLFreeStmt(stmt, SQL_CLOSE);
  ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
  // Three characters and a NUL fit, while the indicator still reports the full length of 7.
  EXPECT_STREQ(directory, "/re");
  EXPECT_EQ(directoryLength, 7);
  // The seed produced exactly one matching row.
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(DriverTest, TextBeyondTheIntegerTypeIsOutOfRange) {
  // A text just above the largest 64-bit integer (and below the old bound of 9.3e18).
  Seed({"footage", "4", "9.25e18", "e.mjpg", "1", "2024-05-06 10:00:00", "2024-05-06 10:10:00", "0", "1"});
  SQLHDBC dbc = Connect("ORVEX-DVR");
  SQLHSTMT stmt = NewStatement(dbc);
  const char* sql =
      "SELECT d.directory AS footage_directory, e.footage_filename AS footage_filename, e.footage_number_images AS "
      "footage_number_images, e.start_time as start_time, e.end_time as end_time, (record_constant + record_motion * "
      "2 + record_alarm * 4) as record_mode FROM [Orvex-DVR].[dbo].[events] e, [Orvex-DVR].[dbo].[directory] d WHERE "
      "e.camera_number=4   AND (e.end_time >= '2024-05-06 00:00:00' AND e.start_time <='2024-05-06 23:59:59')  AND "
      "(e.directory_id = d.idx) ORDER BY e.start_time, e.idx";
  ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  for (SQLSMALLINT type : {SQL_C_SBIGINT, SQL_C_SLONG}) {
    SQLBIGINT value = 0;
    SQLLEN length = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, type, &value, sizeof value, &length), SQL_ERROR) << value;
    EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, stmt).state, "22003");
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(DriverTest, NullsReadAsNull) {
  SQLHDBC dbc = Connect("ORVEX-DVR");
  SQLHSTMT stmt = NewStatement(dbc);
  // MAX over the audit table returns one row whose value is NULL.
  ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"SELECT MAX(idx) AS max_idx FROM [ORVEX-DVR].dbo.audit", SQL_NTS), SQL_SUCCESS);
  SQLBIGINT value = 77;
  SQLLEN indicator = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SBIGINT, &value, 0, &indicator), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // The indicator reports the NULL; value keeps whatever was in it, so it is not checked.
  EXPECT_EQ(indicator, SQL_NULL_DATA);
  char text[8];
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &indicator), SQL_SUCCESS);
  EXPECT_EQ(indicator, SQL_NULL_DATA);
  // Without an indicator a NULL cannot be delivered.
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, nullptr), SQL_NO_DATA);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// Polls an asynchronous statement as the system's database layer does.
SQLRETURN Poll(SQLHSTMT stmt, const char* sql) {
  SQLRETURN rc;
  while ((rc = SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)) == SQL_STILL_EXECUTING) std::this_thread::yield();
  return rc;
}

TEST_F(DriverTest, AsynchronousExecutionIsPolledAndCancelled) {
  SQLHDBC dbc = Connect("ORVEX-SETTINGS");
  SQLHSTMT stmt = NewStatement(dbc);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0), SQL_SUCCESS);
  // A statement that finishes: polled to success, then read.
  const char* get = "dbo.sp_get_registry_key 'Local Machine', 'Orvex DVR\\IPPorts\\', 'HTTP', 'dword:0'";
  ASSERT_EQ(Poll(stmt, get), SQL_SUCCESS);
  char value[64];
  SQLLEN length;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length), SQL_SUCCESS);
  EXPECT_STREQ(value, "dword:22810");
  // The cursor must be closed before the handle can execute again.
  SQLFreeStmt(stmt, SQL_CLOSE);
  // A long WAITFOR: still executing, then cancelled; the next call reports HY008.
  const char* wait = "WAITFOR DELAY '00:01:00'";
  auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)wait, SQL_NTS), SQL_STILL_EXECUTING);
  // The second call with the same text is a poll, not a new execution.
  EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)wait, SQL_NTS), SQL_STILL_EXECUTING);
  ASSERT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(Poll(stmt, wait), SQL_ERROR);
  EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, stmt).state, "HY008");
  // The wait lasts a minute, so finishing within 30 seconds shows the cancel ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  // The statement and its connection stay usable.
  ASSERT_EQ(Poll(stmt, get), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  // A cancelled statement that is not polled again (the driver manager then keeps it until
  // the connection closes): disconnecting ends it at once.
  SQLHDBC other = Connect("ORVEX-SETTINGS");
  stmt = NewStatement(other);
  SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
  begin = std::chrono::steady_clock::now();
  ASSERT_EQ(SQLExecDirect(stmt, (SQLCHAR*)wait, SQL_NTS), SQL_STILL_EXECUTING);
  ASSERT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(other), SQL_SUCCESS);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
}

TEST_F(DriverTest, SynchronousWaitIsCancelledFromAnotherThreadOrTimesOut) {
  SQLHDBC dbc = Connect("ORVEX-DVR");
  SQLHSTMT stmt = NewStatement(dbc);
  std::atomic<bool> finished{false};
  SQLRETURN rc = SQL_SUCCESS;
  auto begin = std::chrono::steady_clock::now();
  // rc is written on the runner thread and read only after join, which orders the two.
  std::thread runner([&] {
    rc = SQLExecDirect(stmt, (SQLCHAR*)"WAITFOR DELAY '00:01:00'", SQL_NTS);
    finished = true;
  });
  while (!finished) {
    // Cancels again and again until the runner reports back, because a cancel that comes before
    // execution starts has nothing to end.
    SQLCancel(stmt);
    std::this_thread::yield();
  }
  runner.join();
  // Ended long before its minute (the driver manager clears the HY008 record on the next
  // SQLCancel, so only the result is checked).
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  // The query time-out ends a wait with HYT00.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)"WAITFOR DELAY '00:01:00'", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, stmt).state, "HYT00");
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(DriverTest, TransactionsCommitAndRollBack) {
  SQLHDBC writer = Connect("ORVEX-SETTINGS");
  SQLHDBC reader = Connect("ORVEX-SETTINGS");
  // Returns the value of the single row, "NULL" for a NULL value, or "<no row>" when there is not
  // exactly one row; 'string:none' is the default given for a missing key.
  auto read = [&](const char* name) {
    Outcome o = Run(reader, std::string("dbo.sp_get_registry_key 'Local Machine', 'T\\', '") + name + "', 'string:none'");
    return o.rows.size() == 1 ? o.rows[0][0].value_or("NULL") : "<no row>";
  };
  auto write = [&](const char* name) {
    Outcome o = Run(writer, std::string("dbo.sp_set_registry_key 'Local Machine', 'T\\', '") + name + "', 'string:set'");
    EXPECT_TRUE(SQL_SUCCEEDED(o.rc)) << o.diag.message;
  };
  // Without auto-commit, writes on this connection stay pending until SQLEndTran.
  ASSERT_EQ(SQLSetConnectAttr(writer, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  write("a");
  EXPECT_EQ(read("a"), "string:none");  // not visible before the commit
  // The rollback drops "a", so the reader still gets the default.
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, writer, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(read("a"), "string:none");
  write("b");
  write("c");
  // One commit makes both pending writes visible.
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, writer, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(read("b"), "string:set");
  EXPECT_EQ(read("c"), "string:set");
  // A failing statement inside a transaction undoes only itself.
  write("d");
  // With only three arguments the call fails, while the earlier write of "d" stays pending.
  EXPECT_EQ(Run(writer, "dbo.sp_set_registry_key 'Local Machine', 'T\\', 'e'").rc, SQL_ERROR);
  // Switching auto-commit back on commits what is open.
  ASSERT_EQ(SQLSetConnectAttr(writer, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0), SQL_SUCCESS);
  EXPECT_EQ(read("d"), "string:set");
}

TEST_F(DriverTest, ConcurrentConnectionsDoNotLoseWrites) {
  // Four threads each make 25 writes on their own connection, every write to a distinct name, so
  // 100 values must arrive.
  constexpr int kThreads = 4, kWrites = 25;
  std::vector<SQLHDBC> connections;
  for (int t = 0; t < kThreads; ++t) connections.push_back(Connect("ORVEX-SETTINGS"));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        std::string sql = "dbo.sp_set_registry_key 'Local Machine', 'Load\\T" + std::to_string(t) + "\\', 'v" +
                          std::to_string(i) + "', 'dword:" + std::to_string(i) + "'";
        SQLHSTMT stmt;
        SQLAllocHandle(SQL_HANDLE_STMT, connections[size_t(t)], &stmt);
        // A failed statement is counted in an atomic, so the threads can share the counter.
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) ++failures;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  Outcome o = Run(connections[0],
                  "SELECT CAST(count(idx) as VARCHAR(10)) as key_value FROM [ORVEX-Settings].dbo.vw_registry WHERE "
                  "path_name like 'LOAD\\%' AND user_name = 'Local Machine'");
  ASSERT_EQ(o.rows.size(), 1u);
  EXPECT_EQ(o.rows[0][0], std::to_string(kThreads * kWrites + 1));  // + the key "Load\" itself
}

}  // namespace
}  // namespace odbcstandin
