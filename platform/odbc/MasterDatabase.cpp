/*
 * Keeps SQL logins in master.db, one row per name with a password hash. Each call opens the file
 * anew and closes it on return through a unique_ptr with a sqlite3_close deleter.
 */
#include "MasterDatabase.h"

#include <memory>

#include "DataStore.h"
#include "PasswordHash.h"
#include "SqlError.h"
#include "Sqlite.h"

namespace sqlstandin {

namespace {

void CreateSchema(sqlite3* db) {
  ExecSql(db,
          "CREATE TABLE IF NOT EXISTS logins ("
          "  name TEXT PRIMARY KEY COLLATE NOCASE,"
          "  password_hash TEXT NOT NULL)");
}

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// The Closer deleter runs sqlite3_close when the pointer leaves scope, including when a query
// throws.
std::unique_ptr<sqlite3, Closer> OpenMaster() { return std::unique_ptr<sqlite3, Closer>(OpenDatabase(*FindDatabase("master"))); }

}  // namespace

DatabaseDefinition MasterDatabase() { return {"master", "master.db", CreateSchema, {}}; }

void SetLogin(const std::string& name, const std::string& password) {
  auto db = OpenMaster();
  // Names match without regard to case through the NOCASE primary key, so setting "SA" replaces
  // the hash stored for "sa".
  Query(db.get(),
        "INSERT INTO logins(name, password_hash) VALUES(?1, ?2) "
        "ON CONFLICT(name) DO UPDATE SET password_hash = excluded.password_hash",
        {name, HashPassword(password)});
}

void CheckLogin(const std::string& name, const std::string& password) {
  auto db = OpenMaster();
  Value stored = Scalar(db.get(), "SELECT password_hash FROM logins WHERE name = ?1", {name});
  auto hash = std::get_if<std::string>(&stored);
  // An unknown login and a wrong password give the same error.
  if (!hash || !VerifyPassword(password, *hash))
    throw SqlError("28000", 18456, "Login failed for user '" + name + "'.");
}

}  // namespace sqlstandin
