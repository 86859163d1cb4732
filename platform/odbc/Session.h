// One logged-in connection to one database of the stand-in: recognises a statement, runs
// it over the database's SQLite file and returns its result. Not thread-safe by itself:
// the ODBC connection serialises its calls.
#pragma once

#include <memory>
#include <string>

#include <sqlite3.h>

#include "CancelToken.h"
#include "Catalog.h"
#include "ResultSet.h"

namespace sqlstandin {

class Session {
 public:
  // Checks the login and opens the database (an empty name means "master"). Throws
  // SqlError: 28000/18456 for a failed login, 42000/4060 for an unknown database.
  Session(const std::string& database, const std::string& user, const std::string& password);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one statement. A WAITFOR ends early with HY008 when cancelled, or with HYT00
  // after queryTimeoutSeconds (0: none). Throws SqlError.
  ResultSet Execute(const std::string& sql, CancelToken& cancel, unsigned long queryTimeoutSeconds);

  // Manual-commit mode opens a transaction with the next statement; switching back to
  // auto-commit commits it, as ODBC asks.
  void SetAutocommit(bool on);
  bool Autocommit() const { return m_autocommit; }
  void EndTransaction(bool commit);

  const std::string& DatabaseName() const { return m_name; }
  const std::string& UserName() const { return m_user; }

 private:
  template <class F>
  ResultSet InTransaction(bool writes, F run);
  void CheckObject(const ObjectName& name, const char* ownerDatabase, const char* object) const;

  const DatabaseDefinition* m_def = nullptr;
  sqlite3* m_db = nullptr;
  std::string m_name, m_user;
  bool m_autocommit = true;
};

}  // namespace sqlstandin
