// One result column of a record set: its description, the C type it is read as, and the
// storage of the current row's value.
//
// Most columns are bound (SQLBindCol) so that reading a row is a memory read. A column whose
// driver reports no size (varchar(max), varbinary(max), xml ...) or a size whose buffer would
// exceed kMaxBoundBytes is not bound: its value is read with SQLGetData after each fetch,
// piece by piece, into storage that grows with the value, up to kMaxValueBytes. A bound text
// or binary value that does not fit its buffer (a wide column whose text takes more bytes
// than characters) is read again the same way where the driver allows it.
#pragma once

#include "common/database/ODBCHeaders.h"
#include <string>
#include <vector>

#include "compat/system/Win32Types.h"

// How a column of a given SQL type and size is read.
struct ODBCBinding {
  SQLSMALLINT cType = SQL_C_CHAR;  // SQL_C_SBIGINT, SQL_C_DOUBLE, SQL_C_BINARY or SQL_C_CHAR
  SQLLEN bufferLength = 0;         // bytes of the row buffer (text: with its terminator)
  bool readByGetData = false;      // too large, or of unknown size, to bind
};

class ODBCColumn {
 public:
  // The largest buffer bound to a column; larger or unsized columns are read by SQLGetData.
  static constexpr SQLLEN kMaxBoundBytes = 8192;
  // The largest value kept for one column of one row; a longer one is cut, and that is logged.
  static constexpr size_t kMaxValueBytes = 16u << 20;

  // The C type by SQL type (integers including SQL_NUMERIC as 64-bit integers, SQL_DECIMAL
  // and floating types as doubles, binary types as bytes, everything else as text) and the
  // buffer a bound value needs. Wide text is read as UTF-8: up to three bytes a character.
  static ODBCBinding ChooseBinding(SQLSMALLINT sqlType, SQLULEN columnSize);

  // The bytes of a bound text (without its terminator) or binary value: what the indicator
  // says, never more than the buffer holds; 0 for NULL.
  static size_t BoundLength(SQLSMALLINT cType, SQLLEN bufferLength, SQLLEN indicator, const void* buffer);

  // Describes column `number` (1-based) of the statement and chooses its binding. Returns
  // the SQLDescribeCol result.
  SQLRETURN Describe(SQLHSTMT statement, SQLUSMALLINT number);
  // The same from a known description.
  void SetDescription(const char* name, SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT decimalDigits,
                      SQLSMALLINT nullable);
  // Reads the column with SQLGetData even though it could be bound: drivers let unbound
  // columns be read only after the bound ones, so every column after a long one is read so.
  void SetReadByGetData();
  // Allocates the row buffer; a column read by SQLGetData is not bound. Returns the
  // SQLBindCol result (SQL_SUCCESS for an unbound column).
  SQLRETURN Bind(SQLHSTMT statement, SQLUSMALLINT number);
  // Called after every successful fetch, in column order: reads an unbound column, or a
  // bound value that did not fit, with SQLGetData. Returns the failing SQLGetData result
  // (the column then reads as NULL, or a cut bound value keeps what fit, which is logged).
  SQLRETURN AfterFetch(SQLHSTMT statement, SQLUSMALLINT number);
  // Forgets the current row (no row, or the record set ended).
  void ClearRow();

  // The description.
  const char* Name() const { return m_name; }
  SQLSMALLINT SqlType() const { return m_sqlType; }
  SQLSMALLINT CType() const { return m_binding.cType; }
  SQLULEN ColumnSize() const { return m_columnSize; }
  SQLSMALLINT DecimalDigits() const { return m_decimalDigits; }
  SQLSMALLINT Nullable() const { return m_nullable; }
  bool ReadByGetData() const { return m_binding.readByGetData; }
  // False when the column could not be bound: it then has no value.
  bool Usable() const { return m_usable; }

  // The current row's value. A NULL, or no value, reads as absent.
  bool IsNull() const;
  // Integer and double columns: the value, 0 for NULL or another type.
  LONGLONG Integer() const;
  double Double() const;
  // Text and binary columns: the bytes (text without its terminator); empty for NULL.
  const char* Data() const;
  size_t Length() const;
  // The length/indicator as the driver set it.
  SQLLEN Indicator() const { return m_indicator; }

 private:
  // Reads the whole value of the current row with SQLGetData into m_value.
  SQLRETURN ReadWithGetData(SQLHSTMT statement, SQLUSMALLINT number);
  bool Truncated() const;

  char m_name[256] = {0};
  SQLSMALLINT m_nameLength = 0;
  SQLSMALLINT m_sqlType = 0;
  SQLULEN m_columnSize = 0;
  SQLSMALLINT m_decimalDigits = 0;
  SQLSMALLINT m_nullable = SQL_NULLABLE_UNKNOWN;
  ODBCBinding m_binding;
  bool m_usable = false;

  std::vector<unsigned char> m_buffer;  // the bound buffer (integers and doubles: 8 bytes)
  SQLLEN m_indicator = SQL_NULL_DATA;
  bool m_hasRow = false;
  // The value read with SQLGetData, when m_fromValue is set.
  std::string m_value;
  bool m_fromValue = false;
};
