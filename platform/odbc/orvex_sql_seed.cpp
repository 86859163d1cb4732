// orvex-sql-seed: fills the SQL Server stand-in's databases (for scripts/run and tests).
//
// Usage: orvex-sql-seed [--data-dir DIR] COMMAND ARGS...
//   login NAME PASSWORD
//       creates an SQL login (the UID/PWD of a connection string) or changes its password
//   user NAME PASSWORD GROUP [PERMISSION_ID...] [--orvexconnect]
//       creates or updates a recorder user (checked by sp_validate_logon) in GROUP ("" for
//       none); GROUP gets the permission ids (100..3200 cameras, 60 playback, 61 live, ...;
//       the group "administrators" has every right); --orvexconnect grants the cloud right
//   setting USER PATH NAME VALUE
//       stores a registry value: USER "Local Machine" for machine keys, PATH like
//       "Orvex DVR\IPPorts\", VALUE a typed text such as "dword:22810" or "string:Site"
//   footage CAMERA DIRECTORY FILE IMAGES START END MODE [ALARM_MASK]
//       adds a recording; MODE = constant + 2 x motion + 4 x alarm; times "YYYY-MM-DD HH:MM:SS"
//   sql DATABASE STATEMENT
//       runs one SQLite statement on a database's file and prints its rows ("|" between
//       columns): for tests that check what the procedures stored
//   demo SA_PASSWORD [USER PASSWORD]
//       the login "sa" with SA_PASSWORD, the logins the server connects with (orvex, qpos,
//       audit, va, settings with the installation's built-in passwords), a recorder user
//       (default admin/admin, administrators), the restricted user operator/operator (group
//       "operators": live and playback of cameras 1 and 2) and a few settings
// The data directory is DIR, else $ORVEX_SQL_DATA_DIR, else
// $ORVEX_SYSROOT/var/opt/mssql/standin. Exit status 0 on success, 1 on an error, 2 on
// wrong usage.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Catalog.h"
#include "DataStore.h"
#include "DvrDatabase.h"
#include "MasterDatabase.h"
#include "SqlError.h"
#include "Sqlite.h"

using namespace sqlstandin;

namespace {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

Db Open(const std::string& name) {
  const DatabaseDefinition* def = FindDatabase(name);
  if (!def) throw SqlError("42000", 911, "Database '" + name + "' does not exist.");
  return Db(OpenDatabase(*def));
}

template <class F>
void InTransaction(sqlite3* db, F f) {
  ExecSql(db, "BEGIN IMMEDIATE");
  try {
    f();
    ExecSql(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void SetValue(const std::string& user, const std::string& path, const std::string& name, const std::string& value) {
  Db db = Open("ORVEX-SETTINGS");
  const Procedure* proc = FindProcedure(*FindDatabase("ORVEX-SETTINGS"), "sp_set_registry_key");
  std::vector<Argument> args(4);
  const std::string texts[] = {user, path, name, value};
  for (size_t i = 0; i < 4; ++i) {
    args[i].isText = true;
    args[i].text = texts[i];
  }
  BoundArguments bound = BindArguments(*proc, args);
  InTransaction(db.get(), [&] { proc->run(db.get(), bound); });
}

void SetUser(const std::string& name, const std::string& password, const std::string& group,
             const std::vector<int64_t>& permissions, bool orvexConnect) {
  Db db = Open("ORVEX-DVR");
  InTransaction(db.get(), [&] { SetRecorderUser(db.get(), name, password, group, permissions, orvexConnect); });
}

void RunSql(const std::string& database, const std::string& sql) {
  Db db = Open(database);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw SqlError("HY000", 1, sqlite3_errmsg(db.get()));
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* t = sqlite3_column_text(stmt, i);
      std::printf("%s%s", i ? "|" : "", t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    std::printf("\n");
  }
  std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db.get());
  sqlite3_finalize(stmt);
  if (!error.empty()) throw SqlError("HY000", rc, error);
}

void Demo(const std::string& saPassword, const std::string& user, const std::string& password) {
  SetLogin("sa", saPassword);
  // The logins of the server's connection strings, with the installation's built-in
  // passwords (a "config.ini" that overrides one needs a matching "login" call).
  const char* logins[][2] = {{"orvex", "t58w4@hd#q"}, {"qpos", "47u#ra812!"}, {"audit", "n7@5kfwsz!"},
                             {"va", "8#jmh29tbx"},    {"settings", "39b#wa514%"}};
  for (auto& l : logins) SetLogin(l[0], l[1]);
  SetUser(user, password, "administrators", {}, true);
  // A restricted user beside the administrator: live and playback of cameras 1 and 2 only.
  if (user != "operator") SetUser("operator", "operator", "operators", {61, 60, 100, 200}, false);
  SetValue("Local Machine", "Orvex DVR\\", "SiteName", "string:ORVEX Demo Recorder");
  SetValue("Local Machine", "Orvex DVR\\IPPorts\\", "HTTP", "dword:22810");
  SetValue("Local Machine", "Orvex DVR\\IPPorts\\", "HTTPEnabled", "dword:1");
  SetValue("Local Machine", "Orvex DVR\\Channel1\\", "CameraName", "string:Entrance");
}

int Usage() {
  std::fprintf(stderr,
               "usage: orvex-sql-seed [--data-dir DIR] login NAME PASSWORD\n"
               "       orvex-sql-seed [--data-dir DIR] user NAME PASSWORD GROUP [PERMISSION_ID...] [--orvexconnect]\n"
               "       orvex-sql-seed [--data-dir DIR] setting USER PATH NAME VALUE\n"
               "       orvex-sql-seed [--data-dir DIR] footage CAMERA DIRECTORY FILE IMAGES START END MODE "
               "[ALARM_MASK]\n"
               "       orvex-sql-seed [--data-dir DIR] sql DATABASE STATEMENT\n"
               "       orvex-sql-seed [--data-dir DIR] demo SA_PASSWORD [USER PASSWORD]\n");
  return 2;
}

bool ParseInt(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(s.c_str(), &end, 10);
  return *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--data-dir") {
    setenv("ORVEX_SQL_DATA_DIR", args[1].c_str(), 1);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage();
  const std::string cmd = args[0];
  const size_t n = args.size() - 1;
  try {
    if (cmd == "login" && n == 2) {
      SetLogin(args[1], args[2]);
    } else if (cmd == "user" && n >= 3) {
      std::vector<int64_t> permissions;
      bool orvexConnect = false;
      for (size_t i = 4; i < args.size(); ++i) {
        int64_t p;
        if (args[i] == "--orvexconnect") orvexConnect = true;
        else if (ParseInt(args[i], p)) permissions.push_back(p);
        else return Usage();
      }
      SetUser(args[1], args[2], args[3], permissions, orvexConnect);
    } else if (cmd == "setting" && n == 4) {
      SetValue(args[1], args[2], args[3], args[4]);
    } else if (cmd == "footage" && (n == 7 || n == 8)) {
      int64_t camera, images, mode, mask = 0;
      if (!ParseInt(args[1], camera) || !ParseInt(args[4], images) || !ParseInt(args[7], mode) ||
          (n == 8 && !ParseInt(args[8], mask)))
        return Usage();
      Db db = Open("ORVEX-DVR");
      InTransaction(db.get(), [&] {
        AddRecording(db.get(), camera, args[2], args[3], images, args[5], args[6], int(mode), mask);
      });
    } else if (cmd == "sql" && n == 2) {
      RunSql(args[1], args[2]);
    } else if (cmd == "demo" && (n == 1 || n == 3)) {
      Demo(args[1], n == 3 ? args[2] : "admin", n == 3 ? args[3] : "admin");
    } else {
      return Usage();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvex-sql-seed: %s\n", e.what());
    return 1;
  }
  return 0;
}
