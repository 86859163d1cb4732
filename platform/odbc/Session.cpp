/*
 * Holds one SQLite connection for one logged-in database. The constructor finds the database
 * definition, checks the login and only then opens the file. Execute parses a statement and checks
 * each object name against this database. It then runs the matching procedure or fixed query
 * through InTransaction, which gives each statement auto-commit or manual-commit semantics.
 * Whether a transaction is really open is read from SQLite's own autocommit flag, while
 * m_autocommit holds only the mode.
 */
#include "Session.h"

#include <algorithm>

#include "DataStore.h"
#include "DvrDatabase.h"
#include "MasterDatabase.h"
#include "SettingsDatabase.h"
#include "SqlError.h"
#include "Sqlite.h"
#include "TSqlParser.h"

namespace sqlstandin {

Session::Session(const std::string& database, const std::string& user, const std::string& password) {
  std::string name = database.empty() ? "master" : database;
  m_def = FindDatabase(name);
  if (!m_def)
    throw SqlError("42000", 4060, "Cannot open database \"" + name + "\" requested by the login. The login failed.");
  CheckLogin(user, password);
  m_db = OpenDatabase(*m_def);
  m_name = m_def->name;
  m_user = user;
}

Session::~Session() {
  if (m_db) {
    // An open manual transaction is rolled back, never committed, when the session ends.
    if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
  }
}

void Session::SetAutocommit(bool on) {
  // Commits only when leaving manual mode with a transaction actually open. Any other switch just
  // sets the flag.
  if (on && !m_autocommit && !sqlite3_get_autocommit(m_db)) ExecSql(m_db, "COMMIT");
  m_autocommit = on;
}

void Session::EndTransaction(bool commit) {
  if (!sqlite3_get_autocommit(m_db)) ExecSql(m_db, commit ? "COMMIT" : "ROLLBACK");
}

// Each statement is atomic: in auto-commit mode it runs in a transaction of its own (a
// write one from the start for writers, so that concurrent writers queue on the busy
// time-out instead of failing); in manual-commit mode the first statement opens the
// transaction and each statement is a savepoint within it.
template <class F>
ResultSet Session::InTransaction(bool writes, F run) {
  // In manual mode without an open transaction, the first statement begins one. SQLite then leaves
  // autocommit, so control falls through to the savepoint branch.
  if (!m_autocommit && sqlite3_get_autocommit(m_db)) ExecSql(m_db, "BEGIN IMMEDIATE");
  if (sqlite3_get_autocommit(m_db)) {
    // A read in auto-commit mode runs without an explicit transaction.
    if (!writes) return run();
    ExecSql(m_db, "BEGIN IMMEDIATE");
    try {
      ResultSet rs = run();
      ExecSql(m_db, "COMMIT");
      return rs;
    } catch (...) {
      // The rollback's own result is ignored, so the original exception is the one rethrown.
      sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  ExecSql(m_db, "SAVEPOINT standin_statement");
  try {
    ResultSet rs = run();
    ExecSql(m_db, "RELEASE standin_statement");
    return rs;
  } catch (...) {
    // Rolling back to the savepoint undoes only this statement and keeps the outer transaction
    // open; the release then drops the savepoint.
    sqlite3_exec(m_db, "ROLLBACK TO standin_statement; RELEASE standin_statement", nullptr, nullptr, nullptr);
    throw;
  }
}

// An object named in a query must be the one the query is about, in this database:
// the stand-in does not reach across databases.
void Session::CheckObject(const ObjectName& n, const char* ownerDatabase, const char* object) const {
  // A name qualified with another database fails either way: 911 when that database is unknown,
  // 40515 when it exists.
  if (!n.database.empty() && !EqualNoCase(n.database, m_name)) {
    if (!FindDatabase(n.database))
      throw SqlError("42000", 911,
                     "Database '" + n.database + "' does not exist. Make sure that the name is entered correctly.");
    throw SqlError("42000", 40515,
                   "Reference to database '" + n.database + "' from database '" + m_name +
                       "' is not supported by the SQL Server stand-in.");
  }
  // The query must target the expected object, in the expected database, with no schema or dbo.
  // For example, a settings-view query run from another database gives an invalid object name.
  if (!EqualNoCase(ownerDatabase, m_name) || (!n.schema.empty() && !EqualNoCase(n.schema, "dbo")) ||
      !EqualNoCase(n.object, object))
    throw InvalidObjectName(n.text);
}

namespace {

ResultSet Top(ResultSet rs, const std::optional<int64_t>& top) {
  // TOP is applied after the whole result is built: TOP 5 over 12 rows keeps the first 5, and a
  // TOP above the row count changes nothing.
  if (top && rs.rows.size() > uint64_t(*top)) rs.rows.resize(size_t(*top));
  return rs;
}

}  // namespace

ResultSet Session::Execute(const std::string& sql, CancelToken& cancel, unsigned long queryTimeoutSeconds) {
  ParsedStatement st = ParseStatement(sql);
  if (auto* w = std::get_if<WaitForDelay>(&st)) {
    auto wait = std::chrono::milliseconds(w->milliseconds);
    auto limit = std::chrono::milliseconds(int64_t(queryTimeoutSeconds) * 1000);
    // The sleep is cut to the timeout only when one is set and is shorter. With a 2 s timeout, a
    // 5000 ms wait sleeps 2000 ms and throws HYT00, while a 1000 ms wait ends normally.
    bool timesOut = queryTimeoutSeconds > 0 && limit < wait;
    // A false return from Sleep is reported as cancellation, checked before the timeout.
    if (!cancel.Sleep(timesOut ? limit : wait)) throw SqlError("HY008", 0, "Operation canceled");
    if (timesOut) throw SqlError("HYT00", 0, "Query timeout expired");
    return ResultSet{};
  }
  // Other statements check cancellation once, before they start.
  if (cancel.Cancelled()) throw SqlError("HY008", 0, "Operation canceled");
  if (auto* call = std::get_if<ProcedureCall>(&st)) {
    const ObjectName& n = call->procedure;
    // Reached only for a foreign database name, for which CheckObject always throws. Its own
    // object name is passed so that the database errors are the ones raised.
    if (!n.database.empty() && !EqualNoCase(n.database, m_name)) CheckObject(n, m_name.c_str(), n.object.c_str());
    // Any schema other than none or dbo is reported as an unknown procedure.
    const Procedure* proc = (n.schema.empty() || EqualNoCase(n.schema, "dbo")) ? FindProcedure(*m_def, n.object) : nullptr;
    if (!proc) throw UnknownProcedure(n.text);
    BoundArguments args = BindArguments(*proc, call->arguments);
    return InTransaction(proc->writes, [&] { return proc->run(m_db, args); });
  }
  const SelectQuery& select = std::get<SelectQuery>(st);
  ResultSet rs;
  if (auto* q = std::get_if<RegistryCountQuery>(&select.query)) {
    CheckObject(q->view, "ORVEX-SETTINGS", "vw_registry");
    rs = InTransaction(false, [&] { return RegistryCount(m_db, *q); });
  } else if (auto* q = std::get_if<AuditMaxQuery>(&select.query)) {
    CheckObject(q->table, "ORVEX-DVR", "audit");
    rs = InTransaction(false, [&] { return AuditMax(m_db, *q); });
  } else if (auto* q = std::get_if<AuditCountQuery>(&select.query)) {
    CheckObject(q->table, "ORVEX-DVR", "audit");
    rs = InTransaction(false, [&] { return AuditCount(m_db, *q); });
  } else {
    const auto& f = std::get<FootageQuery>(select.query);
    // A footage query names two tables, and both must pass.
    CheckObject(f.events, "ORVEX-DVR", "events");
    CheckObject(f.directory, "ORVEX-DVR", "directory");
    rs = InTransaction(false, [&] { return Footage(m_db, f); });
  }
  return Top(std::move(rs), select.top);
}

}  // namespace sqlstandin
