// Every statement the system sends to SQL Server, run through the driver manager against
// the stand-in, with the rows each caller reads.
#include <cstdio>

#include "OdbcStandinTest.h"

namespace odbcstandin {
namespace {

using Expected = std::vector<std::vector<const char*>>;  // nullptr for NULL

// One statement with the exact rows it must return, each cell as text. An empty rows list with
// hasResult left true means a result set with columns but no rows, as for a query that matches
// nothing.
struct Step {
  const char* sql;
  Expected rows;
  bool hasResult = true;  // false: a statement without result columns
};

// Adds a table-driven runner to the fixture. Each Steps call shares one connection, so later steps
// see what earlier ones wrote.
class StatementsTest : public OdbcStandinTest {
 protected:
  // Runs the statements in order and compares each result with its expected rows.
  void Steps(SQLHDBC dbc, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      // Labels every failure below with its statement, since all steps share one test body.
      SCOPED_TRACE(step.sql);
      Outcome o = Run(dbc, step.sql);
      // A failed execute stops the test and prints the SQLSTATE and message, because later steps
      // depend on this step's effect.
      ASSERT_TRUE(SQL_SUCCEEDED(o.rc)) << o.diag.state << " " << o.diag.message;
      EXPECT_EQ(!o.columns.empty(), step.hasResult);
      // ASSERT rather than EXPECT on the row count and row width, so the indexing below never runs
      // past either vector.
      ASSERT_EQ(o.rows.size(), step.rows.size());
      for (size_t r = 0; r < o.rows.size(); ++r) {
        ASSERT_EQ(o.rows[r].size(), step.rows[r].size()) << "row " << r;
        for (size_t c = 0; c < o.rows[r].size(); ++c) {
          // A nullptr cell requires SQL NULL. For a non-null expectation, value_or turns an
          // unexpected NULL into the text "<NULL>", so the mismatch shows in the message instead
          // of throwing.
          if (!step.rows[r][c]) EXPECT_FALSE(o.rows[r][c].has_value()) << "row " << r << " column " << c;
          else EXPECT_EQ(o.rows[r][c].value_or("<NULL>"), step.rows[r][c]) << "row " << r << " column " << c;
        }
      }
    }
  }
};

// The footage query exactly as the footage builder formats it.
std::string FootageSql(long camera, const char* filter, const char* from, const char* to) {
  // The statement is formatted into a fixed buffer and returned as a std::string. The filter text
  // is spliced in verbatim, and the doubled spaces and mixed AS/as are part of the format the
  // server must accept.
  char sql[2048];
  std::snprintf(sql, sizeof sql,
                "SELECT d.directory AS footage_directory, e.footage_filename AS footage_filename, "
                "e.footage_number_images AS footage_number_images, e.start_time as start_time, e.end_time as "
                "end_time, (record_constant + record_motion * 2 + record_alarm * 4) as record_mode FROM "
                "[Orvex-DVR].[dbo].[events] e, [Orvex-DVR].[dbo].[directory] d WHERE e.camera_number=%ld %s  AND "
                "(e.end_time >= '%s' AND e.start_time <='%s')  AND (e.directory_id = d.idx) ORDER BY e.start_time, "
                "e.idx",
                camera, filter, from, to);
  return sql;
}

// Counts rows at or below the channel key. Each doubled backslash is one character in the SQL
// text, and the trailing % is the LIKE wildcard.
const char* const kCountChannel1 =
    "SELECT CAST(count(idx) as VARCHAR(10)) as key_value FROM [ORVEX-Settings].dbo.vw_registry WHERE path_name like "
    "'ORVEX DVR\\CHANNEL1\\%' AND user_name = 'Local Machine'";
const char* const kCountProduct =
    "SELECT CAST(count(idx) as VARCHAR(10)) as key_value FROM [ORVEX-Settings].dbo.vw_registry WHERE path_name like "
    "'ORVEX DVR\\%' AND user_name = 'Local Machine'";

// Sub-keys are listed in name order, so under the product key index 0 is Channel1, 2 is IPPorts
// and 3 is past the end. Once Channel1 is deleted and the product key loses only its own values,
// index 0 becomes Channel2 and SiteName falls back to the default passed in the call.
TEST_F(StatementsTest, SettingsProceduresBehaveAsARegistryTree) {
  // kCountProduct first counts 6: SiteName, HTTP, HTTPEnabled and CameraName from the seed, plus
  // Motion and Owner, with no value-less key. kCountChannel1 stays at 1 after CameraName is
  // removed, because the now empty Channel1 key counts as one row, and it drops to 0 once the key
  // itself is deleted.
  SQLHDBC dbc = Connect("ORVEX-SETTINGS");
  // The demo seed holds SiteName (Orvex DVR\), HTTP and HTTPEnabled (IPPorts\) and
  // CameraName (Channel1\).
  Steps(dbc, {
      {"dbo.sp_set_registry_key 'Local Machine', 'Orvex DVR\\Channel1\\', 'CameraName', 'string:Door'", {}, false},
      {"dbo.sp_set_registry_key 'Local Machine', 'Orvex DVR\\Channel2\\', 'Motion', 'dword:-1'", {}, false},
      {"dbo.sp_set_registry_key 'Local Machine', 'Orvex DVR\\Channel2\\', 'Owner', 'string:O''Brien'", {}, false},
      // Paths and names compare without case; a path without its trailing "\" is the same key.
      {"dbo.sp_get_registry_key 'Local Machine', 'ORVEX DVR\\CHANNEL1\\', 'cameraname', 'string:Cam1'", {{"string:Door"}}},
      {"dbo.sp_get_registry_key 'Local Machine', 'Orvex DVR\\Channel2', 'Owner', 'string:'", {{"string:O'Brien"}}},
      {"dbo.sp_get_registry_key 'Local Machine', 'Orvex DVR\\Channel2\\', 'Motion', 'dword:0'", {{"dword:-1"}}},
      // Absent values answer with the typed default; rows belong to their user.
      {"dbo.sp_get_registry_key 'Local Machine', 'Orvex DVR\\Channel1\\', 'Missing', 'dword:7'", {{"dword:7"}}},
      {"dbo.sp_get_registry_key 'root', 'Orvex DVR\\Channel1\\', 'CameraName', 'string:Cam1'", {{"string:Cam1"}}},
      {"dbo.sp_check_registry_key 'Local Machine', 'Orvex DVR\\Channel1\\', 'CameraName'", {{"1"}}},
      {"dbo.sp_check_registry_key 'Local Machine', 'Orvex DVR\\Channel1\\', 'Nothing'", {{"0"}}},
      // Sub-keys by index, in name order, "0" past the end.
      {"dbo.sp_enum_registry_key 'Local Machine', 'ORVEX DVR\\', 0", {{"Channel1"}}},
      {"dbo.sp_enum_registry_key 'Local Machine', 'ORVEX DVR\\', 2", {{"IPPorts"}}},
      {"dbo.sp_enum_registry_key 'Local Machine', 'ORVEX DVR\\', 3", {{"0"}}},
      {"dbo.sp_enum_registry_key 'Local Machine', '', 0", {{"Orvex DVR"}}},
      // Rows at or below a path: one per value, one per key without values.
      {kCountChannel1, {{"1"}}},
      {kCountProduct, {{"6"}}},
      {"dbo.sp_delete_registry_value 'Local Machine', 'Orvex DVR\\Channel1\\', 'CameraName'", {}, false},
      {"dbo.sp_check_registry_key 'Local Machine', 'Orvex DVR\\Channel1\\', 'CameraName'", {{"0"}}},
      {kCountChannel1, {{"1"}}},
      {"dbo.sp_delete_registry_key 'Local Machine', 'Orvex DVR\\Channel1\\'", {}, false},
      {kCountChannel1, {{"0"}}},
      // Deleting a key with sub-keys keeps the tree whole: only its values go.
      {"dbo.sp_delete_registry_key 'Local Machine', 'Orvex DVR\\'", {}, false},
      {"dbo.sp_enum_registry_key 'Local Machine', 'Orvex DVR\\', 0", {{"Channel2"}}},
      {"dbo.sp_get_registry_key 'Local Machine', 'Orvex DVR\\', 'SiteName', 'string:ORVEX Server'", {{"string:ORVEX Server"}}},
      // Clearing removes the key and everything below it.
      {"dbo.sp_clear_registry_key 'Local Machine', 'orvex dvr\\'", {}, false},
      {kCountProduct, {{"0"}}},
      {"dbo.sp_get_registry_key 'Local Machine', 'Orvex DVR\\IPPorts\\', 'HTTP', 'dword:22810'", {{"dword:22810"}}},
  });
}

// The two trees' first segments differ only where the pattern has "_". The LIKE count, given a
// lower-case user name, sees both: 4 rows, each tree's value plus its value-less top key. The
// clear removes only the exact A_B prefix and leaves 2.
TEST_F(StatementsTest, RegistryCountUsesLikeWildcardsOnly) {
  SQLHDBC dbc = Connect("ORVEX-SETTINGS");
  Steps(dbc, {
      {"dbo.sp_set_registry_key 'Local Machine', 'A_B\\X\\', 'v', 'dword:1'", {}, false},
      {"dbo.sp_set_registry_key 'Local Machine', 'AxB\\Y\\', 'v', 'dword:1'", {}, false},
      // "_" matches any one character, as in SQL Server; the prefix clear does not use LIKE.
      {"SELECT CAST(count(idx) as VARCHAR(10)) as key_value FROM [ORVEX-Settings].dbo.vw_registry WHERE path_name like 'A_B\\%' AND user_name = 'local machine'",
       {{"4"}}},
      {"dbo.sp_clear_registry_key 'Local Machine', 'A_B\\'", {}, false},
      {"SELECT CAST(count(idx) as VARCHAR(10)) as key_value FROM [ORVEX-Settings].dbo.vw_registry WHERE path_name like 'A_B\\%' AND user_name = 'Local Machine'",
       {{"2"}}},
  });
}

// Seeds users and four footage rows, three of them on camera 1 across two directories. It then
// drives the recorder statements in order: audit inserts, audit counts, footage lookups and
// logons.
TEST_F(StatementsTest, RecorderDatabaseStatements) {
  Seed({"user", "bob", "secret", "viewers", "100", "300", "61"});
  Seed({"user", "carol", "pw", ""});
  Seed({"footage", "1", "/rec/0/", "a.mjpg", "100", "2024-05-06 10:00:00", "2024-05-06 10:10:00", "1"});
  Seed({"footage", "1", "/rec/0/", "b.mjpg", "200", "2024-05-06 10:20:00", "2024-05-06 10:30:00", "2"});
  Seed({"footage", "1", "/rec/1/", "c.mjpg", "300", "2024-05-06 10:40:00", "2024-05-06 10:50:00.5", "5", "6"});
  Seed({"footage", "2", "/rec/1/", "d.mjpg", "400", "2024-05-06 10:00:00", "2024-05-06 11:00:00", "1"});
  // Logon below matches the user name without case but the password with case. It returns one row
  // per permission in ascending numeric order, 61 before 100, and not in seeding order. A user
  // with an empty group yields NULL group and permission.
  SQLHDBC dbc = Connect("ORVEX-DVR");
  // Overlap is end_time >= from and start_time <= to, so all three camera-1 rows match: the first
  // ends after the window opens, and the third starts before it closes. The camera-2 row is
  // excluded by camera_number.
  const std::string all = FootageSql(1, "", "2024-05-06 10:05:00", "2024-05-06 10:45:00");
  // record_mode is record_constant + 2*record_motion + 4*record_alarm. So the row this motion
  // filter keeps reports 2, and a mode of 5 is constant plus alarm.
  const std::string motion = FootageSql(1, " AND record_motion = 1 ", "2024-05-06 10:05:00", "2024-05-06 10:45:00");
  const std::string alarm =
      FootageSql(1, " AND alarm_mask & 4 = 4 ", "2024-05-06 00:00:00", "2024-05-06 23:59:59");
  // A window with no footage, checking that an empty result still carries columns but no rows.
  const std::string none = FootageSql(1, "", "2024-05-07 00:00:00", "2024-05-07 23:59:59");
  // Turns the leading "SELECT " into "SELECT TOP 2 " and keeps the ORDER BY, so the first two rows
  // by start time come back.
  const std::string firstTwo = "SELECT TOP 2 " + all.substr(std::string("SELECT ").size());
  // MAX over the still empty audit table is one NULL row, and after the two inserts it is 2. The
  // bound 18446744073709551615, the unsigned 64-bit maximum, must still execute and match nothing.
  // Times come back with three fractional digits, so 00.5 becomes 00.500.
  Steps(dbc, {
      {"SELECT MAX(idx) AS max_idx FROM [ORVEX-DVR].dbo.audit", {{nullptr}}},
      {"EXEC [Orvex-DVR].[dbo].[sp_insert_audit] N'HTTP', N'User Login: bob', N'2024-05-06 11:00:00', 0, "
       "N'10.0.0.1', N'Network Log', 0, N'', N'User Agent: x'",
       {}, false},
      {"EXEC [Orvex-DVR].[dbo].[sp_insert_audit] N'ORVEX Server', N'It''s damaged', N'2024-05-06 11:00:01', 30, "
       "N'', N'###f', -5, N'', N'a.Filename = b'",
       {}, false},
      {"SELECT MAX(idx) AS max_idx FROM [ORVEX-DVR].dbo.audit", {{"2"}}},
      {"SELECT COUNT(idx) AS record_count FROM [ORVEX-DVR].dbo.audit WHERE idx > 0 AND error_level = 30", {{"1"}}},
      {"SELECT COUNT(idx) AS record_count FROM [ORVEX-DVR].dbo.audit WHERE idx > 2 AND error_level = 30", {{"0"}}},
      {"SELECT COUNT(idx) AS record_count FROM [ORVEX-DVR].dbo.audit WHERE idx > 18446744073709551615 AND "
       "error_level = 30",
       {{"0"}}},
      {"EXEC [Orvex-DVR].[dbo].[sp_check_footage] 1", {{"1"}}},
      {"EXEC [Orvex-DVR].[dbo].[sp_check_footage] 9", {{"0"}}},
      {all.c_str(),
       {{"/rec/0/", "a.mjpg", "100", "2024-05-06 10:00:00.000", "2024-05-06 10:10:00.000", "1"},
        {"/rec/0/", "b.mjpg", "200", "2024-05-06 10:20:00.000", "2024-05-06 10:30:00.000", "2"},
        {"/rec/1/", "c.mjpg", "300", "2024-05-06 10:40:00.000", "2024-05-06 10:50:00.500", "5"}}},
      {motion.c_str(), {{"/rec/0/", "b.mjpg", "200", "2024-05-06 10:20:00.000", "2024-05-06 10:30:00.000", "2"}}},
      {alarm.c_str(), {{"/rec/1/", "c.mjpg", "300", "2024-05-06 10:40:00.000", "2024-05-06 10:50:00.500", "5"}}},
      {none.c_str(), {}},
      {firstTwo.c_str(),
       {{"/rec/0/", "a.mjpg", "100", "2024-05-06 10:00:00.000", "2024-05-06 10:10:00.000", "1"},
        {"/rec/0/", "b.mjpg", "200", "2024-05-06 10:20:00.000", "2024-05-06 10:30:00.000", "2"}}},
      {"SELECT TOP (0) MAX(idx) AS max_idx FROM [ORVEX-DVR].dbo.audit", {}},
      {"exec [Orvex-DVR].[dbo].[sp_validate_logon] N'bob', N'secret', N'', N'', N''",
       {{"bob", "viewers", "61"}, {"bob", "viewers", "100"}, {"bob", "viewers", "300"}}},
      {"exec [Orvex-DVR].[dbo].[sp_validate_logon] N'BOB', N'secret', N'', N'', N''",
       {{"bob", "viewers", "61"}, {"bob", "viewers", "100"}, {"bob", "viewers", "300"}}},
      {"exec [Orvex-DVR].[dbo].[sp_validate_logon] N'bob', N'Secret', N'', N'', N''", {}},
      {"exec [Orvex-DVR].[dbo].[sp_validate_logon] N'nobody', N'secret', N'', N'', N''", {}},
      {"exec [Orvex-DVR].[dbo].[sp_validate_logon] N'admin', N'admin', N'', N'', N''", {{"admin", "administrators", nullptr}}},
      {"exec [Orvex-DVR].[dbo].[sp_validate_logon] N'carol', N'pw', N'', N'', N''", {{"carol", nullptr, nullptr}}},
      {"exec [Orvex-DVR].[dbo].[sp_get_user_orvexconnect_right]", {{"admin", "1"}, {"bob", "0"}, {"carol", "0"}, {"operator", "0"}}},
  });
  // The seed tool's sql command prints one line per row with "|" between fields. This checks the
  // stored audit rows: doubled quotes arrive as one, empty strings stay empty, and times gain
  // .000.
  EXPECT_EQ(Seed({"sql", "ORVEX-DVR",
                  "SELECT source, message, event_time, error_level, address, category, code, reference, details "
                  "FROM audit ORDER BY idx"}),
            "HTTP|User Login: bob|2024-05-06 11:00:00.000|0|10.0.0.1|Network Log|0||User Agent: x\n"
            "ORVEX Server|It's damaged|2024-05-06 11:00:01.000|30||###f|-5||a.Filename = b\n");
}

// The first call with a user and an event creates the event row for the GUID. Later calls with the
// same GUID add one detail row each, and a detail without a type is stored as NULL.
TEST_F(StatementsTest, UserAuditGathersDetailsUnderOneGuid) {
  SQLHDBC dbc = Connect("ORVEX-AUDIT");
  const std::string guid = "0A1B2C3D-0000-1111-2222-333344445555";
  // Every call shares this prefix, and each step appends only the named parameters it sets.
  const std::string head = "EXEC [Orvex-Audit].[dbo].[orvex_audit_set_details] @guid = '" + guid + "', @event_type = 'ORVEX'";
  Steps(dbc, {
      {(head + ", @user = 'bob', @event = 'login_failed'").c_str(), {}, false},
      {(head + ", @details_info = 'a', @details_info_type = 'x'").c_str(), {}, false},
      {(head + ", @details_info = 'O''Neil'").c_str(), {}, false},
  });
  EXPECT_EQ(Seed({"sql", "ORVEX-AUDIT", "SELECT guid, event_type, user_name, event FROM audit_events"}),
            guid + "|ORVEX|bob|login_failed\n");
  EXPECT_EQ(Seed({"sql", "ORVEX-AUDIT",
                  "SELECT guid, details_info, details_info_type FROM audit_event_details ORDER BY idx"}),
            guid + "|a|x\n" + guid + "|O'Neil|NULL\n");
}

// Expected SQLDescribeCol output for one column of one statement; column is 1-based.
struct ColumnCase {
  const char* database;
  const char* sql;
  SQLUSMALLINT column;
  const char* name;
  SQLSMALLINT type;
  SQLULEN size;
  SQLSMALLINT digits;
  SQLSMALLINT nullable;
};

TEST_F(StatementsTest, ColumnsAreDescribedWithSqlServerTypes) {
  // Camera 3 gets one footage row, so the footage cases describe a query on a camera that has
  // footage.
  Seed({"footage", "3", "/rec/", "f.mjpg", "10", "2024-01-01 00:00:00", "2024-01-01 00:01:00", "1"});
  const std::string footage = FootageSql(3, "", "2024-01-01 00:00:00", "2024-01-01 23:00:00");
  // Types follow the SQL expressions. A CAST to VARCHAR(10) reports SQL_VARCHAR of size 10. MAX is
  // nullable because it yields NULL over no rows, while COUNT is not. A timestamp has size 23 with
  // 3 fractional digits, the length of yyyy-mm-dd hh:mm:ss.fff.
  const ColumnCase cases[] = {
      {"ORVEX-SETTINGS", "dbo.sp_get_registry_key 'u', 'p\\', 'n', 'string:'", 1, "key_value", SQL_WVARCHAR, 4000, 0, SQL_NULLABLE},
      {"ORVEX-SETTINGS", kCountProduct, 1, "key_value", SQL_VARCHAR, 10, 0, SQL_NULLABLE},
      {"ORVEX-DVR", "SELECT MAX(idx) AS max_idx FROM [ORVEX-DVR].dbo.audit", 1, "max_idx", SQL_INTEGER, 10, 0, SQL_NULLABLE},
      {"ORVEX-DVR", "SELECT COUNT(idx) AS record_count FROM [ORVEX-DVR].dbo.audit WHERE idx > 0 AND error_level = 30", 1,
       "record_count", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
      {"ORVEX-DVR", "EXEC [Orvex-DVR].[dbo].[sp_check_footage] 3", 1, "ret", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
      {"ORVEX-DVR", footage.c_str(), 1, "footage_directory", SQL_WVARCHAR, 260, 0, SQL_NO_NULLS},
      {"ORVEX-DVR", footage.c_str(), 3, "footage_number_images", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
      {"ORVEX-DVR", footage.c_str(), 4, "start_time", SQL_TYPE_TIMESTAMP, 23, 3, SQL_NO_NULLS},
      {"ORVEX-DVR", footage.c_str(), 6, "record_mode", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
      {"ORVEX-DVR", "exec [Orvex-DVR].[dbo].[sp_validate_logon] N'admin', N'admin', N'', N'', N''", 3, "permission_id",
       SQL_INTEGER, 10, 0, SQL_NULLABLE},
      {"ORVEX-DVR", "exec [Orvex-DVR].[dbo].[sp_validate_logon] N'admin', N'admin', N'', N'', N''", 2, "groupname",
       SQL_WVARCHAR, 50, 0, SQL_NULLABLE},
  };
  SQLHDBC settings = Connect("ORVEX-SETTINGS");
  SQLHDBC dvr = Connect("ORVEX-DVR");
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " column " + std::to_string(c.column));
    // Statements go to the connection for their database; anything not for the recorder database
    // uses the settings connection.
    SQLHSTMT stmt = NewStatement(std::string(c.database) == "ORVEX-DVR" ? dvr : settings);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)c.sql, SQL_NTS)));
    SQLCHAR name[256];
    // digits and nullable start at -1, so a call that leaves them unset cannot match an expected
    // 0.
    SQLSMALLINT nameLength = 0, type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    // Requires exactly SQL_SUCCESS, not SQL_SUCCESS_WITH_INFO, which also means the column name
    // fit the 256-byte buffer.
    ASSERT_EQ(SQLDescribeCol(stmt, c.column, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), c.name);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(nullable, c.nullable);
    // Each statement handle is freed here; the two connections are released by TearDown.
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

}  // namespace
}  // namespace odbcstandin
