// The result of one statement: columns described with SQL Server's types, rows held in
// memory (every result the system asks for is small), and the count of changed rows.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace sqlstandin {

// The SQL Server column types the stand-in's results use.
enum class ColumnKind {
  Int,       // int: SQL_INTEGER
  BigInt,    // bigint: SQL_BIGINT
  VarChar,   // varchar(n): SQL_VARCHAR
  NVarChar,  // nvarchar(n): SQL_WVARCHAR
  DateTime,  // datetime: SQL_TYPE_TIMESTAMP, text "YYYY-MM-DD HH:MM:SS.fff"
};

struct Column {
  std::string name;
  ColumnKind kind = ColumnKind::Int;
  int length = 0;  // characters of a (n)varchar column
  bool nullable = true;

  short SqlType() const;          // SQL_INTEGER, ...
  unsigned long ColumnSize() const;
  short DecimalDigits() const;
  long DisplaySize() const;
  long OctetLength() const;
  const char* TypeName() const;   // "int", "nvarchar", ...
  short DefaultCType() const;     // the C type SQL_C_DEFAULT stands for
};

inline Column IntColumn(std::string name, bool nullable = false) {
  return {std::move(name), ColumnKind::Int, 0, nullable};
}
inline Column BigIntColumn(std::string name, bool nullable = false) {
  return {std::move(name), ColumnKind::BigInt, 0, nullable};
}
inline Column VarCharColumn(std::string name, int length, bool nullable = true) {
  return {std::move(name), ColumnKind::VarChar, length, nullable};
}
inline Column NVarCharColumn(std::string name, int length, bool nullable = true) {
  return {std::move(name), ColumnKind::NVarChar, length, nullable};
}
inline Column DateTimeColumn(std::string name, bool nullable = true) {
  return {std::move(name), ColumnKind::DateTime, 0, nullable};
}

// NULL, an integer, a floating-point number or a text (datetimes are texts).
using Value = std::variant<std::monostate, int64_t, double, std::string>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

struct ResultSet {
  std::vector<Column> columns;           // empty for a statement without a result
  std::vector<std::vector<Value>> rows;
  long rowCount = -1;                    // changed rows; -1 for a query, as SQL Server says
};

}  // namespace sqlstandin
