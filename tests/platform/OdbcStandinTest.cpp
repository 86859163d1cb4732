/*
 * Sets up ODBC access for these tests. SetUp points the driver manager at the generated driver
 * configuration and a fresh data directory, runs the seed tool's demo command, and allocates an
 * ODBC 3 environment. Connect picks the built-in login for a database and goes through TryConnect,
 * which records every connection handle so that TearDown can disconnect and free them before the
 * environment. Run executes one statement on a new handle and returns its column names and every
 * row as text.
 */
#include "OdbcStandinTest.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace odbcstandin {

namespace {

// Pairs a database name with the login Connect uses for it.
struct DatabaseLogin {
  const char* database;
  const char* user;
  const char* password;
};
// The system's built-in users and passwords, which the seed tool's "demo" creates.
const DatabaseLogin kLogins[] = {{"ORVEX-SETTINGS", "settings", "39b#wa514%"},
                                 {"ORVEX-DVR", "orvex", "t58w4@hd#q"},
                                 {"ORVEX-AUDIT", "audit", "n7@5kfwsz!"}};

}  // namespace

// Reads only the first diagnostic record; when there is none, state and message stay empty.
Diag FirstDiag(SQLSMALLINT handleType, SQLHANDLE handle) {
  Diag d;
  // Six bytes hold the five-character SQLSTATE and its terminator.
  SQLCHAR state[6] = "";
  SQLCHAR text[1024] = "";
  SQLSMALLINT length = 0;
  if (SQL_SUCCEEDED(SQLGetDiagRec(handleType, handle, 1, state, &d.native, text, sizeof text, &length))) {
    d.state = reinterpret_cast<char*>(state);
    d.message = reinterpret_cast<char*>(text);
  }
  return d;
}

std::string SystemConnectionString(const std::string& user, const std::string& password, const std::string& database) {
  return "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,1433;UID=" + user + ";PWD=" + password +
         ";DATABASE=" + database + ";";
}

void OdbcStandinTest::SetUp() {
  setenv("ODBCSYSINI", ORVEX_ODBCSYSINI, 1);
  setenv("ORVEX_SQL_DATA_DIR", m_dataDir.path().c_str(), 1);
  Seed({"demo", "sa-secret"});
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env), SQL_SUCCESS);
  ASSERT_EQ(SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
}

void OdbcStandinTest::TearDown() {
  for (SQLHDBC dbc : m_connections) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  // The environment is freed last because every connection handle was allocated from it.
  if (m_env) SQLFreeHandle(SQL_HANDLE_ENV, m_env);
}

std::string OdbcStandinTest::Seed(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ORVEX_SQL_SEED};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramResult r = RunProgram(argv);
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

SQLRETURN OdbcStandinTest::TryConnect(const std::string& connectionString, SQLHDBC* dbc) {
  // The handle is recorded even when the connect fails, so TearDown releases it either way. The
  // 5-second login timeout keeps a server that does not answer from stalling the test.
  SQLAllocHandle(SQL_HANDLE_DBC, m_env, dbc);
  SQLSetConnectAttr(*dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0);
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  SQLRETURN rc = SQLDriverConnect(*dbc, nullptr, (SQLCHAR*)connectionString.c_str(), SQL_NTS, out, sizeof out,
                                  &outLength, SQL_DRIVER_NOPROMPT);
  m_connections.push_back(*dbc);
  return rc;
}

SQLHDBC OdbcStandinTest::Connect(const std::string& database) {
  for (const auto& l : kLogins) {
    if (database != l.database) continue;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLRETURN rc = TryConnect(SystemConnectionString(l.user, l.password, database), &dbc);
    // A failed connect records a test failure with the driver's message and still returns the
    // handle.
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << FirstDiag(SQL_HANDLE_DBC, dbc).message;
    return dbc;
  }
  ADD_FAILURE() << "no login for " << database;
  return SQL_NULL_HDBC;
}

SQLHSTMT OdbcStandinTest::NewStatement(SQLHDBC dbc) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  return stmt;
}

Outcome OdbcStandinTest::Run(SQLHDBC dbc, const std::string& sql) {
  Outcome o;
  SQLHSTMT stmt = NewStatement(dbc);
  o.rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
  if (!SQL_SUCCEEDED(o.rc)) {
    o.diag = FirstDiag(SQL_HANDLE_STMT, stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return o;
  }
  SQLSMALLINT count = 0;
  // With no result columns, count stays 0 and the fetch loop is skipped, as for procedures that
  // only write.
  SQLNumResultCols(stmt, &count);
  for (SQLSMALLINT c = 1; c <= count; ++c) {
    SQLCHAR name[256];
    SQLSMALLINT nameLength, type, digits, nullable;
    SQLULEN size;
    SQLDescribeCol(stmt, SQLUSMALLINT(c), name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
    o.columns.push_back(reinterpret_cast<char*>(name));
  }
  while (count > 0 && SQL_SUCCEEDED(SQLFetch(stmt))) {
    Row row;
    for (SQLSMALLINT c = 1; c <= count; ++c) {
      char buf[8192];
      SQLLEN indicator = 0;
      SQLRETURN rc = SQLGetData(stmt, SQLUSMALLINT(c), SQL_C_CHAR, buf, sizeof buf, &indicator);
      EXPECT_TRUE(SQL_SUCCEEDED(rc));
      // SQL_NULL_DATA in the indicator is the only way to tell NULL from an empty string here.
      if (indicator == SQL_NULL_DATA) row.push_back(std::nullopt);
      else row.push_back(std::string(buf));
    }
    o.rows.push_back(row);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return o;
}

}  // namespace odbcstandin
