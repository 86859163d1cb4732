/*
 * Finds the data directory and port from the environment and opens one database's SQLite file. It
 * creates the directory first, then runs the definition's schema script when the file's
 * user_version is below kSchemaVersion.
 */
#include "DataStore.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include "SqlError.h"
#include "Sqlite.h"

namespace sqlstandin {

namespace {

// Creates each prefix that ends before a '/', then the full path, so "/a/b" makes "/a" and then
// "/a/b". A directory that already exists is not an error.
void MakeDirectories(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      throw SqlError("08001", errno, "Cannot create the data directory '" + part + "'.");
  }
}

// Bumped whenever a schema changes; an older file is brought up to date by its
// CREATE ... IF NOT EXISTS statements.
constexpr int kSchemaVersion = 1;

}  // namespace

std::string DataDirectory() {
  const char* dir = std::getenv("ORVEX_SQL_DATA_DIR");
  if (dir && *dir) return dir;
  const char* root = std::getenv("ORVEX_SYSROOT");
  std::string base = root ? root : "";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/var/opt/mssql/standin";
}

int ServerPort() {
  const char* text = std::getenv("ORVEX_SQL_PORT");
  if (text && *text) {
    char* end = nullptr;
    long port = std::strtol(text, &end, 10);
    // The whole text must parse as a number from 1 to 65535, so "80x" or "0" falls back to 1433.
    if (*end == '\0' && port >= 1 && port <= 65535) return int(port);
  }
  return 1433;
}

sqlite3* OpenDatabase(const DatabaseDefinition& def) {
  std::string dir = DataDirectory();
  MakeDirectories(dir);
  sqlite3* db = OpenSqlite(dir + "/" + def.file);
  try {
    // A new SQLite file reports user_version 0, so its schema is created. The schema, the version
    // stamp and the commit share one immediate transaction, so a failure leaves the version
    // unchanged and the next open tries again.
    if (std::get<int64_t>(Query(db, "PRAGMA user_version", {}, {BigIntColumn("v")}).rows.at(0).at(0)) < kSchemaVersion) {
      ExecSql(db, "BEGIN IMMEDIATE");
      try {
        def.createSchema(db);
        ExecSql(db, ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
        ExecSql(db, "COMMIT");
      } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    }
  } catch (...) {
    // Any failure closes the handle before rethrowing, so the caller gets a handle only on
    // success.
    sqlite3_close(db);
    throw;
  }
  return db;
}

}  // namespace sqlstandin
