/*
 * Builds connection strings for the installation's databases from a fixed login table and drives
 * the seed tool for the database fixture. SetUp points ODBC at the test's configuration and data
 * directory, writes the SQL Server configuration with TCP port 1433 and seeds the demo data. Query
 * and SetSetting are commands of the same seed tool, and a nonzero exit status fails the test.
 */
#include "DatabaseTestSupport.h"

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace dbtest {

namespace {

struct Login {
  const char* database;
  const char* user;
  const char* password;
};
const Login kLogins[] = {{"ORVEX-DVR", "orvex", "t58w4@hd#q"},     {"ORVEX-POS", "qpos", "47u#ra812!"},
                         {"ORVEX-AUDIT", "audit", "n7@5kfwsz!"},   {"ORVEX-VA", "va", "8#jmh29tbx"},
                         {"ORVEX-SETTINGS", "settings", "39b#wa514%"}};

// Matches the database name exactly. An unknown name records a test failure and falls back to the
// first login, so callers still get an entry.
const Login& LoginOf(const std::string& database) {
  for (const Login& l : kLogins)
    if (database == l.database) return l;
  ADD_FAILURE() << "no login for " << database;
  return kLogins[0];
}

}  // namespace

// The user comes from the login table and the password from the caller, so a password other than
// the built-in one can be passed for a real user name.
std::string ConnectionString(const std::string& database, const std::string& password) {
  return "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,1433;UID=" + std::string(LoginOf(database).user) +
         ";PWD=" + password + ";DATABASE=" + database + ";";
}

std::string ConnectionString(const std::string& database) {
  return ConnectionString(database, LoginOf(database).password);
}

std::string ConfigIniPath() { return testkit::InRoot("/opt/Dunmere/ORVEX/.kq/config.ini"); }
std::string MssqlConfPath() { return testkit::InRoot("/var/opt/mssql/mssql.conf"); }

void DatabaseTest::SetUp() {
  setenv("ODBCSYSINI", ORVEX_ODBCSYSINI, 1);
  setenv("ORVEX_SQL_DATA_DIR", m_dataDir.path().c_str(), 1);
  testkit::WriteFile(MssqlConfPath(), "[network]\ntcpport = 1433\n");
  Seed({"demo", "sa-secret"});
}

// The fixed arguments name the tool and this test's data directory, and args follow them. The
// output is returned even when the status check has failed the test.
std::string DatabaseTest::Seed(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ORVEX_SQL_SEED, "--data-dir", m_dataDir.path()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramResult r = RunProgram(argv);
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

std::string DatabaseTest::Query(const std::string& database, const std::string& sql) {
  return Seed({"sql", database, sql});
}

void DatabaseTest::SetSetting(const std::string& path, const std::string& name, const std::string& value) {
  Seed({"setting", "Local Machine", path, name, value});
}

// A failed Connect is recorded as a test failure, but the object is still returned.
std::unique_ptr<CDatabase> Open(const std::string& database, int lockFlag, int longTimeouts) {
  auto db = std::make_unique<CDatabase>(ConnectionString(database).c_str(), lockFlag, longTimeouts);
  EXPECT_EQ(db->Connect(), 1) << database;
  return db;
}

}  // namespace dbtest
