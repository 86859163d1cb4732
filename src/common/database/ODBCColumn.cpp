/*
 * Describes one result column, chooses how it is read, and holds the current row's value. Describe
 * or SetDescription picks the binding. Bind then allocates the buffer and binds it, unless the
 * column is read by SQLGetData. After each fetch, AfterFetch reads unbound or truncated values
 * into m_value and sets m_fromValue, and ClearRow forgets the row. The accessors read m_buffer or
 * m_value, depending on m_fromValue, and report NULL while there is no row or the column is not
 * usable.
 */
#include "common/database/ODBCColumn.h"

#include <algorithm>
#include <cstring>

#include "compat/system/Logger.h"

namespace {

bool IsCharacterType(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

// Bytes read by one SQLGetData call of a long value.
constexpr SQLLEN kPieceBytes = 8192;

}  // namespace

// Integers and doubles always get fixed 8-byte buffers. For text or binary, the size decides. For
// example, SQL_VARCHAR of size 100 needs 100 x 3 + 1 = 301 bytes and is bound. SQL_WVARCHAR of
// size 4000 needs 12001 bytes, which is over kMaxBoundBytes, so it is read by SQLGetData.
ODBCBinding ODBCColumn::ChooseBinding(SQLSMALLINT sqlType, SQLULEN columnSize) {
  ODBCBinding b;
  switch (sqlType) {
    case SQL_NUMERIC:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
      b.cType = SQL_C_SBIGINT;
      b.bufferLength = sizeof(SQLBIGINT);
      return b;
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      b.cType = SQL_C_DOUBLE;
      b.bufferLength = sizeof(double);
      return b;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
      b.cType = SQL_C_BINARY;
      break;
    default:
      b.cType = SQL_C_CHAR;
      break;
  }
  // A size of 0 is how drivers describe (max) columns; sizes like 2^31-1 describe text,
  // ntext and image. Neither is bound: the value is read in pieces.
  if (columnSize == 0 || columnSize > SQLULEN(kMaxBoundBytes)) {
    b.readByGetData = true;
    return b;
  }
  SQLULEN bytes = columnSize;
  // Binary sizes are taken as they stand; only character types are multiplied for UTF-8.
  if (IsCharacterType(sqlType)) bytes *= 3;  // characters as UTF-8
  if (b.cType == SQL_C_CHAR) bytes += 1;      // the terminator
  if (bytes > SQLULEN(kMaxBoundBytes)) {
    b.readByGetData = true;
    return b;
  }
  b.bufferLength = SQLLEN(bytes);
  return b;
}

SQLRETURN ODBCColumn::Describe(SQLHSTMT statement, SQLUSMALLINT number) {
  char name[sizeof m_name] = {0};
  SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
  SQLULEN size = 0;
  SQLRETURN rc = SQLDescribeCol(statement, number, reinterpret_cast<SQLCHAR*>(name), sizeof name, &nameLength, &sqlType,
                                &size, &digits, &nullable);
  // If the description fails, the column gets an empty name, but its binding is still chosen from
  // whatever type and size were returned.
  if (!SQL_SUCCEEDED(rc)) name[0] = '\0';
  SetDescription(name, sqlType, size, digits, nullable);
  return rc;
}

void ODBCColumn::SetDescription(const char* name, SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT decimalDigits,
                                SQLSMALLINT nullable) {
  // Names longer than 255 characters are cut so the copy always ends with a terminator.
  std::strncpy(m_name, name ? name : "", sizeof m_name - 1);
  m_name[sizeof m_name - 1] = '\0';
  m_nameLength = SQLSMALLINT(std::strlen(m_name));
  m_sqlType = sqlType;
  m_columnSize = columnSize;
  m_decimalDigits = decimalDigits;
  m_nullable = nullable;
  m_binding = ChooseBinding(sqlType, columnSize);
}

void ODBCColumn::SetReadByGetData() { m_binding.readByGetData = true; }

SQLRETURN ODBCColumn::Bind(SQLHSTMT statement, SQLUSMALLINT number) {
  m_usable = false;
  if (m_binding.readByGetData) {
    // Integers and doubles read by SQLGetData still land in the fixed buffer.
    m_buffer.assign(size_t(std::max<SQLLEN>(m_binding.bufferLength, 8)), 0);
    m_usable = true;
    return SQL_SUCCESS;
  }
  m_buffer.assign(size_t(std::max<SQLLEN>(m_binding.bufferLength, 8)), 0);
  SQLRETURN rc = SQLBindCol(statement, number, m_binding.cType, m_buffer.data(), m_binding.bufferLength, &m_indicator);
  if (SQL_SUCCEEDED(rc)) {
    m_usable = true;
  } else {
    // If binding fails, the column keeps no buffer and stays unusable, so it reads as NULL for
    // every row.
    m_buffer.clear();
    m_buffer.shrink_to_fit();
  }
  return rc;
}

// Text needs one byte for its terminator. With a 301-byte buffer, an indicator of 301 means only
// 300 of 301 bytes fit. Binary is cut only when the indicator exceeds the buffer. SQL_NO_TOTAL
// gives no size, so text and binary are treated as cut.
bool ODBCColumn::Truncated() const {
  if (m_indicator == SQL_NO_TOTAL) return m_binding.cType == SQL_C_CHAR || m_binding.cType == SQL_C_BINARY;
  if (m_binding.cType == SQL_C_CHAR) return m_indicator >= m_binding.bufferLength;
  if (m_binding.cType == SQL_C_BINARY) return m_indicator > m_binding.bufferLength;
  return false;
}

SQLRETURN ODBCColumn::AfterFetch(SQLHSTMT statement, SQLUSMALLINT number) {
  m_hasRow = true;
  m_fromValue = false;
  if (!m_usable) return SQL_SUCCESS;
  if (m_binding.readByGetData) return ReadWithGetData(statement, number);
  if (!Truncated()) return SQL_SUCCESS;
  // A bound value larger than its buffer: read it whole where the driver lets bound columns
  // be read again; otherwise keep what fits and say so.
  SQLLEN cut = m_indicator;
  SQLRETURN rc = ReadWithGetData(statement, number);
  if (!SQL_SUCCEEDED(rc)) {
    m_indicator = cut;
    m_fromValue = false;
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "ODBC column %s: value cut to %ld bytes", m_name,
                   long(m_binding.cType == SQL_C_CHAR ? m_binding.bufferLength - 1 : m_binding.bufferLength));
  }
  return rc;
}

SQLRETURN ODBCColumn::ReadWithGetData(SQLHSTMT statement, SQLUSMALLINT number) {
  // Numbers are read in one call straight into the 8-byte buffer. A failed read leaves the value
  // NULL.
  if (m_binding.cType == SQL_C_SBIGINT || m_binding.cType == SQL_C_DOUBLE) {
    SQLRETURN rc = SQLGetData(statement, number, m_binding.cType, m_buffer.data(), 8, &m_indicator);
    if (!SQL_SUCCEEDED(rc)) m_indicator = SQL_NULL_DATA;
    return rc;
  }
  const bool text = m_binding.cType == SQL_C_CHAR;
  m_value.clear();
  // Storage above 32768 bytes is given back so that one large row does not hold memory for later
  // rows.
  if (m_value.capacity() > size_t(4 * kPieceBytes)) m_value.shrink_to_fit();
  char piece[kPieceBytes];
  bool cut = false;
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(statement, number, m_binding.cType, piece, sizeof piece, &indicator);
    // SQL_NO_DATA ends the loop once every piece has been returned.
    if (rc == SQL_NO_DATA) break;  // every piece read
    if (!SQL_SUCCEEDED(rc)) {
      m_value.clear();
      m_indicator = SQL_NULL_DATA;
      return rc;
    }
    if (indicator == SQL_NULL_DATA) {
      m_fromValue = true;
      m_indicator = SQL_NULL_DATA;
      return SQL_SUCCESS;
    }
    // A piece that filled the buffer holds its size (text: less the terminator); the last
    // piece holds what the indicator says.
    const size_t room = text ? sizeof piece - 1 : sizeof piece;
    size_t got = room;
    // The indicator gives the bytes still remaining. For example, 20000 bytes of text arrive as
    // 8191, 8191 and 3618, and only the last piece fits within the room.
    if (indicator != SQL_NO_TOTAL && size_t(indicator) <= room) got = size_t(indicator);
    // A full text piece is counted up to its terminator within the piece.
    if (text && got == room) got = strnlen(piece, room);
    if (m_value.size() + got > kMaxValueBytes) {
      // Only the bytes up to kMaxValueBytes are kept, and the rest of the value is not read.
      m_value.append(piece, kMaxValueBytes - m_value.size());
      cut = true;
      break;
    }
    m_value.append(piece, got);
    // SQL_SUCCESS marks the final piece; SQL_SUCCESS_WITH_INFO means more pieces follow.
    if (rc == SQL_SUCCESS) break;  // the last piece
  }
  if (cut)
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "ODBC column %s: value longer than %zu bytes cut", m_name,
                   kMaxValueBytes);
  m_fromValue = true;
  // The indicator becomes the byte count kept, so the null checks and Length treat the read value
  // like a bound one.
  m_indicator = SQLLEN(m_value.size());
  return SQL_SUCCESS;
}

void ODBCColumn::ClearRow() {
  m_hasRow = false;
  m_fromValue = false;
  m_value.clear();
  if (m_value.capacity() > size_t(4 * kPieceBytes)) m_value.shrink_to_fit();
}

// A column that is not usable, or has no fetched row, reads as NULL whatever its indicator holds.
bool ODBCColumn::IsNull() const { return !m_hasRow || !m_usable || m_indicator == SQL_NULL_DATA; }

LONGLONG ODBCColumn::Integer() const {
  if (m_binding.cType != SQL_C_SBIGINT || IsNull()) return 0;
  SQLBIGINT v = 0;
  // The buffer always has at least 8 bytes, and memcpy reads them without depending on the
  // buffer's alignment.
  std::memcpy(&v, m_buffer.data(), sizeof v);
  return v;
}

double ODBCColumn::Double() const {
  if (m_binding.cType != SQL_C_DOUBLE || IsNull()) return 0;
  double v = 0;
  std::memcpy(&v, m_buffer.data(), sizeof v);
  return v;
}

const char* ODBCColumn::Data() const {
  // NULL gives a literal empty string, never a null pointer.
  if (IsNull()) return "";
  if (m_fromValue) return m_value.data();
  return reinterpret_cast<const char*>(m_buffer.data());
}

size_t ODBCColumn::BoundLength(SQLSMALLINT cType, SQLLEN bufferLength, SQLLEN indicator, const void* buffer) {
  if (bufferLength <= 0 || (cType != SQL_C_CHAR && cType != SQL_C_BINARY)) return 0;
  const size_t room = cType == SQL_C_CHAR ? size_t(bufferLength - 1) : size_t(bufferLength);
  if (indicator == SQL_NO_TOTAL) {
    // When the driver gives no total, text is measured up to its terminator within the buffer, and
    // binary is taken as filling the buffer.
    return cType == SQL_C_CHAR && buffer ? strnlen(static_cast<const char*>(buffer), room) : room;
  }
  // SQL_NULL_DATA and other negative indicators give 0. For example, text with a 301-byte buffer
  // and an indicator of 500 gives min(500, 300) = 300.
  if (indicator < 0) return 0;
  return std::min(size_t(indicator), room);
}

size_t ODBCColumn::Length() const {
  if (IsNull() || (m_binding.cType != SQL_C_CHAR && m_binding.cType != SQL_C_BINARY)) return 0;
  // A value read by SQLGetData has its length in m_value, not in the indicator and bound buffer.
  if (m_fromValue) return m_value.size();
  return BoundLength(m_binding.cType, m_binding.bufferLength, m_indicator, m_buffer.data());
}
