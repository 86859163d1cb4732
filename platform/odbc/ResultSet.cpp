/*
 * Maps each ColumnKind to the metadata ODBC reports for a column: SQL type, size, decimal digits,
 * display size, octet length, type name and default C type. Int, bigint and datetime return fixed
 * values, while the varchar kinds derive theirs from length.
 */
#include "ResultSet.h"

#include <sql.h>
#include <sqlext.h>

namespace sqlstandin {

short Column::SqlType() const {
  switch (kind) {
    case ColumnKind::Int: return SQL_INTEGER;
    case ColumnKind::BigInt: return SQL_BIGINT;
    case ColumnKind::VarChar: return SQL_VARCHAR;
    case ColumnKind::NVarChar: return SQL_WVARCHAR;
    case ColumnKind::DateTime: return SQL_TYPE_TIMESTAMP;
  }
  // Reached only for a kind value outside the enumerators, which then reads as varchar.
  return SQL_VARCHAR;
}

unsigned long Column::ColumnSize() const {
  switch (kind) {
    case ColumnKind::Int: return 10;
    case ColumnKind::BigInt: return 19;
    // 23 is the length of "YYYY-MM-DD HH:MM:SS.fff", whose three fractional digits DecimalDigits
    // reports.
    case ColumnKind::DateTime: return 23;
    default: return static_cast<unsigned long>(length);
  }
}

short Column::DecimalDigits() const { return kind == ColumnKind::DateTime ? 3 : 0; }

long Column::DisplaySize() const {
  switch (kind) {
    // Display sizes add one character for the sign: int's 10 digits become 11, and bigint's 19
    // become 20.
    case ColumnKind::Int: return 11;
    case ColumnKind::BigInt: return 20;
    case ColumnKind::DateTime: return 23;
    default: return length;
  }
}

long Column::OctetLength() const {
  switch (kind) {
    case ColumnKind::Int: return 4;
    case ColumnKind::BigInt: return 8;
    case ColumnKind::DateTime: return 16;
    // Two bytes per character, so nvarchar(50) reports 100.
    case ColumnKind::NVarChar: return 2L * length;
    default: return length;
  }
}

const char* Column::TypeName() const {
  switch (kind) {
    case ColumnKind::Int: return "int";
    case ColumnKind::BigInt: return "bigint";
    case ColumnKind::VarChar: return "varchar";
    case ColumnKind::NVarChar: return "nvarchar";
    case ColumnKind::DateTime: return "datetime";
  }
  return "";
}

short Column::DefaultCType() const {
  switch (kind) {
    case ColumnKind::Int: return SQL_C_SLONG;
    case ColumnKind::BigInt: return SQL_C_SBIGINT;
    case ColumnKind::VarChar: return SQL_C_CHAR;
    case ColumnKind::NVarChar: return SQL_C_WCHAR;
    case ColumnKind::DateTime: return SQL_C_TYPE_TIMESTAMP;
  }
  return SQL_C_CHAR;
}

}  // namespace sqlstandin
