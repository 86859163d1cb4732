// Fixture of the database tests: the real unixODBC driver manager loads the SQL Server
// stand-in through the generated odbcinst.ini (ODBCSYSINI), the stand-in keeps its files in
// a fresh directory, and its seed tool creates the logins with the installation's built-in
// passwords, the user admin/admin and a few settings.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServerProcess.h"
#include "TestKit.h"
#include "common/database/CDatabase.h"

namespace dbtest {

// The system's connection string of a database ("ORVEX-DVR", ...) with this password.
std::string ConnectionString(const std::string& database, const std::string& password);
// ... with the built-in password of its user.
std::string ConnectionString(const std::string& database);

using testkit::ProgramResult;
using testkit::RunProgram;

// The configuration files of the installation and of SQL Server, in the sandbox.
std::string ConfigIniPath();
std::string MssqlConfPath();

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs the seed tool (data directory of this test); fails the test unless it succeeds.
  std::string Seed(const std::vector<std::string>& args);
  // The seed tool's "sql" command: rows as "a|b" lines.
  std::string Query(const std::string& database, const std::string& sql);
  // Stores a registry value through the seed tool.
  void SetSetting(const std::string& path, const std::string& name, const std::string& value);

  const std::string& DataDir() const { return m_dataDir.path(); }

  testkit::TempDir m_dataDir;
};

// A connected CDatabase on a database with its built-in login.
std::unique_ptr<CDatabase> Open(const std::string& database, int lockFlag = 0, int longTimeouts = 0);

}  // namespace dbtest
