/*
 * Wraps the SQLite C API for the ODBC layer. OpenSqlite opens and configures a connection, and
 * ExecSql, Query and Scalar then run text on it; the last two go through Prepare, which binds each
 * Value as a parameter. ReadCell coerces each cell toward the kind of the Column the caller
 * declared, so a text column yields text even when SQLite stored a number. SQLite failures leave
 * as SqlErrors built by FromSqlite.
 */
#include "Sqlite.h"

#include <cstdlib>
#include <memory>

#include "SqlError.h"
#include "TSqlLike.h"

namespace sqlstandin {

namespace {

SqlError FromSqlite(sqlite3* db, int rc) {
  // Masking keeps the primary code, so extended busy or locked codes also become the lock
  // time-out.
  int primary = rc & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
    return SqlError("HYT00", 1222, "Lock request time out period exceeded.");
  if (primary == SQLITE_INTERRUPT) return SqlError("HY008", 0, "Operation canceled");
  // db is null when no handle exists yet; sqlite3_errstr then describes the code alone.
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return SqlError("HY000", rc, "Database file error: " + text);
}

void LikeFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const unsigned char* pattern = sqlite3_value_text(argv[0]);
  const unsigned char* text = sqlite3_value_text(argv[1]);
  // As with SQL's LIKE, a NULL pattern or a NULL text yields NULL.
  if (!pattern || !text) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_int(ctx, TSqlLike(reinterpret_cast<const char*>(pattern), reinterpret_cast<const char*>(text)));
}

struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;

StmtPtr Prepare(sqlite3* db, const char* sql, const std::vector<Value>& binds) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  if (rc != SQLITE_OK) throw FromSqlite(db, rc);
  // The statement is owned before binding, so a failed bind below finalizes it as the exception
  // leaves.
  StmtPtr stmt(raw);
  for (size_t i = 0; i < binds.size(); ++i) {
    int idx = int(i) + 1;
    const Value& v = binds[i];
    if (IsNull(v)) rc = sqlite3_bind_null(raw, idx);
    else if (auto p = std::get_if<int64_t>(&v)) rc = sqlite3_bind_int64(raw, idx, *p);
    else if (auto d = std::get_if<double>(&v)) rc = sqlite3_bind_double(raw, idx, *d);
    else {
      const std::string& s = std::get<std::string>(v);
      // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns.
      rc = sqlite3_bind_text(raw, idx, s.data(), int(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) throw FromSqlite(db, rc);
  }
  return stmt;
}

Value ReadCell(sqlite3_stmt* s, int i, const Column* column) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL: return Value{};
    case SQLITE_INTEGER: {
      int64_t v = sqlite3_column_int64(s, i);
      if (column && (column->kind == ColumnKind::VarChar || column->kind == ColumnKind::NVarChar))
        return std::to_string(v);
      return v;
    }
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(s, i);
      if (column && (column->kind == ColumnKind::Int || column->kind == ColumnKind::BigInt)) return int64_t(d);
      return d;
    }
    default: {
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      std::string text(t ? t : "", size_t(sqlite3_column_bytes(s, i)));
      // strtoll reads only the leading digits, so "12abc" gives 12 and "abc" gives 0.
      if (column && (column->kind == ColumnKind::Int || column->kind == ColumnKind::BigInt))
        return int64_t(std::strtoll(text.c_str(), nullptr, 10));
      return text;
    }
  }
}

}  // namespace

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // sqlite3_open_v2 can return a handle even when it fails, so the handle is closed here as
    // well.
    sqlite3_close(db);
    throw SqlError("08001", rc, "Cannot open the database file '" + path + "': " + text);
  }
  // A lock wait may last up to 10000 ms before SQLITE_BUSY surfaces as the lock time-out.
  sqlite3_busy_timeout(db, 10000);
  try {
    ExecSql(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_create_function(db, "tsql_like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, LikeFunction, nullptr,
                          nullptr);
  return db;
}

void ExecSql(sqlite3* db, const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  sqlite3_free(err);
  if (rc != SQLITE_OK) throw FromSqlite(db, rc);
}

ResultSet Query(sqlite3* db, const char* sql, const std::vector<Value>& binds, std::vector<Column> columns) {
  StmtPtr stmt = Prepare(db, sql, binds);
  ResultSet rs;
  rs.columns = std::move(columns);
  int n = rs.columns.empty() ? 0 : sqlite3_column_count(stmt.get());
  for (;;) {
    int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw FromSqlite(db, rc);
    if (rs.columns.empty()) continue;
    std::vector<Value> row;
    // A cell is read only where both the statement and the declared columns have a column, so
    // extra result columns are dropped.
    for (int i = 0; i < n && size_t(i) < rs.columns.size(); ++i) row.push_back(ReadCell(stmt.get(), i, &rs.columns[size_t(i)]));
    rs.rows.push_back(std::move(row));
  }
  // rowCount is sqlite3_changes only for statements run without columns; -1 marks a query that
  // returns rows.
  rs.rowCount = rs.columns.empty() ? long(sqlite3_changes(db)) : -1;
  return rs;
}

Value Scalar(sqlite3* db, const char* sql, const std::vector<Value>& binds) {
  StmtPtr stmt = Prepare(db, sql, binds);
  int rc = sqlite3_step(stmt.get());
  // No row yields NULL, and only the first row is ever stepped.
  if (rc == SQLITE_DONE) return Value{};
  if (rc != SQLITE_ROW) throw FromSqlite(db, rc);
  return ReadCell(stmt.get(), 0, nullptr);
}

}  // namespace sqlstandin
