// Thin helpers over SQLite: every statement takes its values as bound parameters; SQLite's
// errors become SqlErrors as SQL Server would report them (busy: lock time-out).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "ResultSet.h"

namespace sqlstandin {

// Opens (creating) a database file for concurrent use: WAL journal, 10 s busy time-out,
// foreign keys on, and the tsql_like function registered.
sqlite3* OpenSqlite(const std::string& path);

// Runs SQL text without parameters (schema, transaction control).
void ExecSql(sqlite3* db, const char* sql);

// Runs one statement with bound values; returns its rows typed by the given columns (an
// empty column list runs a statement without result and reports the changed rows).
ResultSet Query(sqlite3* db, const char* sql, const std::vector<Value>& binds, std::vector<Column> columns = {});

// The first column of the first row, or NULL.
Value Scalar(sqlite3* db, const char* sql, const std::vector<Value>& binds);

}  // namespace sqlstandin
