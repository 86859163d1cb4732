// Fixture for the SQL Server stand-in: the real unixODBC driver manager loads the driver
// through the generated odbcinst.ini (ODBCSYSINI), the data directory is a fresh TempDir,
// and the seed tool creates the logins the system connects with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include "ServerProcess.h"
#include "TestKit.h"

namespace odbcstandin {

using testkit::ProgramResult;
using testkit::RunProgram;

struct Diag {
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
};
Diag FirstDiag(SQLSMALLINT handleType, SQLHANDLE handle);

using Row = std::vector<std::optional<std::string>>;  // nullopt for NULL

struct Outcome {
  SQLRETURN rc = SQL_ERROR;
  std::vector<std::string> columns;
  std::vector<Row> rows;
  Diag diag;  // first diagnostic of a failed statement
};

// The connection string as the system builds it.
std::string SystemConnectionString(const std::string& user, const std::string& password, const std::string& database);

class OdbcStandinTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the seed tool; fails the test when it does not succeed. Returns its output.
  std::string Seed(const std::vector<std::string>& args);

  // Connects as the system does to one of its databases, with the built-in password of
  // that database's user ("ORVEX-SETTINGS", "ORVEX-DVR", "ORVEX-AUDIT").
  SQLHDBC Connect(const std::string& database);
  // SQLDriverConnect with any connection string; the connection stays open until TearDown.
  SQLRETURN TryConnect(const std::string& connectionString, SQLHDBC* dbc);

  // Runs one statement and reads every row as text (SQLGetData, SQL_C_CHAR).
  Outcome Run(SQLHDBC dbc, const std::string& sql);
  SQLHSTMT NewStatement(SQLHDBC dbc);

  testkit::TempDir m_dataDir;
  SQLHENV m_env = SQL_NULL_HENV;
  std::vector<SQLHDBC> m_connections;
};

}  // namespace odbcstandin
