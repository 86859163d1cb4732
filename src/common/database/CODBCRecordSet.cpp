/*
 * Wraps an executed ODBC statement handle as a forward-only record set that owns the handle and
 * frees it on destruction. The constructor describes and binds every column (up to MAX_COLUMNS),
 * builds a case-insensitive name index and fetches the first row. Each later Fetch refreshes all
 * columns. The static GetRSField overloads find a column by name and copy its current value only
 * when the column's C type matches the requested type. Close ends the cursor but keeps the handle
 * until destruction.
 */
#include "common/database/CODBCRecordSet.h"

#include <cctype>
#include <cstring>
#include <new>
#include "common/database/ODBCHeaders.h"

#include "common/database/ODBCDiagnostics.h"
#include "compat/system/Logger.h"

namespace {

// A null text gives an empty key, which names no column.
std::string Lower(const char* text) {
  std::string s(text ? text : "");
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

CODBCRecordSet::CODBCRecordSet(void* statement)
    : m_bEnd(0), m_nState(1), m_hStmt(statement), m_nColumns(0) {
  // A statement without result columns gets no fields object and stays at its end.
  if (GetODBCColumns()) PopulateFields();
}

CODBCRecordSet::~CODBCRecordSet() {
  if (m_hStmt) SQLFreeHandle(SQL_HANDLE_STMT, m_hStmt);
  m_hStmt = nullptr;
}

int CODBCRecordSet::CheckODBCError(const char* file, int line, short result, const char* call, void* handle,
                                   short handleType) {
  return LogODBCDiagnostics(file, line, result, call, handle, handleType, true);
}

int CODBCRecordSet::GetODBCColumns() {
  SQLSMALLINT count = 0;
  SQLRETURN rc = SQLNumResultCols(m_hStmt, &count);
  // A failed column count is treated as no columns, so the record set behaves like a statement
  // without rows.
  if (CheckODBCError(__FILE__, __LINE__, rc, "SQLNumResultCols()", m_hStmt, SQL_HANDLE_STMT)) count = 0;
  if (count <= 0) {
    m_nColumns = 0;
    return 0;
  }
  if (count > MAX_COLUMNS) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "CODBCRecordSet: %d columns, only the first %d are read", int(count),
                   MAX_COLUMNS);
    count = MAX_COLUMNS;
  }
  m_nColumns = count;
  m_nameIndex.clear();
  m_columns.resize(size_t(count));
  // Drivers may refuse SQLGetData on a column before a bound one: once one column must be
  // read in pieces, every later column is read after it, in order.
  bool afterLong = false;
  for (SQLSMALLINT i = 0; i < count; ++i) {
    ODBCColumn& c = m_columns[size_t(i)];
    rc = c.Describe(m_hStmt, SQLUSMALLINT(i + 1));
    CheckODBCError(__FILE__, __LINE__, rc, "SQLDescribeCol()", m_hStmt, SQL_HANDLE_STMT);
    // Keys are lower-cased, so "ID" and "id" find the same column; with two columns named alike,
    // the later index wins.
    m_nameIndex[Lower(c.Name())] = i;  // a later column of the same name takes the entry
    if (afterLong) c.SetReadByGetData();
    afterLong = afterLong || c.ReadByGetData();
    rc = c.Bind(m_hStmt, SQLUSMALLINT(i + 1));
    CheckODBCError(__FILE__, __LINE__, rc, "SQLBindCol()", m_hStmt, SQL_HANDLE_STMT);
  }
  // Positions the record set on its first row; with no rows, m_bEnd becomes 1 and IsRSOpen reports
  // 0 at once.
  Fetch();
  return 1;
}

void CODBCRecordSet::PopulateFields() {
  try {
    // On allocation failure m_pFields stays empty and the record set is still usable through its
    // columns.
    m_pFields = std::make_shared<ODBCRecordSetFields>(m_nColumns);
  } catch (const std::exception& e) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "CODBCRecordSet::PopulateFields() Failed with: %s", e.what());
  }
}

int CODBCRecordSet::Fetch() {
  // Cleared before fetching, so after the last row or a failure no column holds stale values.
  for (ODBCColumn& c : m_columns) c.ClearRow();
  if (m_nColumns == 0 || !m_hStmt) {
    m_bEnd = 1;
    return 0;
  }
  SQLRETURN rc = SQLFetch(m_hStmt);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    CheckODBCError(__FILE__, __LINE__, rc, "SQLFetch()", m_hStmt, SQL_HANDLE_STMT);
    m_bEnd = 1;
    return 0;
  }
  m_bEnd = 0;
  for (size_t i = 0; i < m_columns.size(); ++i) {
    // Runs in column order, as SQLGetData reads for columns not bound outright need to be.
    rc = m_columns[i].AfterFetch(m_hStmt, SQLUSMALLINT(i + 1));
    CheckODBCError(__FILE__, __LINE__, rc, "SQLGetData()", m_hStmt, SQL_HANDLE_STMT);
  }
  return 1;
}

int CODBCRecordSet::MoveNext() { return Fetch(); }

int CODBCRecordSet::IsRSOpen(std::shared_ptr<CODBCRecordSet>& rs) {
  return rs && rs->m_hStmt && rs->m_nState == 1 && !rs->m_bEnd ? 1 : 0;
}

void CODBCRecordSet::Close() {
  // SQL_CLOSE ends the cursor only; the handle is still freed by the destructor.
  if (m_hStmt) SQLFreeStmt(m_hStmt, SQL_CLOSE);
  for (ODBCColumn& c : m_columns) c.ClearRow();
  m_nState = 0;
}

ODBCColumn* CODBCRecordSet::ColumnAt(long index) {
  if (index < 0 || index >= m_nColumns) return nullptr;
  return &m_columns[size_t(index)];
}

ODBCColumn* CODBCRecordSet::Column(std::shared_ptr<CODBCRecordSet>& rs, const char* name) {
  long index = GetODBCColumnIndex(rs, name);
  return index < 0 ? nullptr : rs->ColumnAt(index);
}

CString CODBCRecordSet::GetFieldName(long index) {
  ODBCColumn* c = ColumnAt(index);
  return c ? CString(c->Name()) : CString();
}

long CODBCRecordSet::GetFieldLong(long index) {
  ODBCColumn* c = ColumnAt(index);
  return c ? long(c->Integer()) : 0;
}

long CODBCRecordSet::GetFieldInt64(long index) { return GetFieldLong(index); }

double CODBCRecordSet::GetFieldDouble(long index) {
  ODBCColumn* c = ColumnAt(index);
  return c ? c->Double() : 0;
}

int CODBCRecordSet::GetFieldIsNull(long index) {
  ODBCColumn* c = ColumnAt(index);
  if (!c) return 1;
  // A column declared non-nullable with a usable value counts as non-null without checking its
  // indicator; a missing column counts as null.
  if (c->Nullable() == SQL_NO_NULLS && c->Usable()) return 0;
  return c->IsNull() ? 1 : 0;
}

long CODBCRecordSet::GetODBCColumnIndex(std::shared_ptr<CODBCRecordSet>& rs, const char* name) {
  if (!rs || !name) return -1;
  auto it = rs->m_nameIndex.find(Lower(name));
  return it == rs->m_nameIndex.end() ? -1 : it->second;
}

int CODBCRecordSet::GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, char*& value) {
  // Frees the caller's previous buffer first, so value must be null or come from new[]; on success
  // the caller owns the new buffer. Example: "abcde" (length 5) gives 6 bytes with the terminator.
  delete[] value;
  value = nullptr;
  ODBCColumn* c = Column(rs, name);
  if (!c || c->CType() != SQL_C_CHAR || c->IsNull()) return 0;
  const size_t length = c->Length();
  // An empty text is reported like a missing one: 0 with value null.
  if (length == 0) return 0;
  value = new char[length + 1];
  std::memcpy(value, c->Data(), length);
  value[length] = '\0';
  return 1;
}

int CODBCRecordSet::GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, CDateTime& value) {
  char* text = nullptr;
  if (!GetRSField(rs, name, text)) return 0;
  // The temporary text is freed whether or not it parses.
  bool parsed = value.ParseDateTime(text);
  delete[] text;
  return parsed ? 1 : 0;
}

int CODBCRecordSet::GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, unsigned char*& value,
                               unsigned long& length) {
  delete[] value;
  value = nullptr;
  length = 0;
  ODBCColumn* c = Column(rs, name);
  if (!c || c->CType() != SQL_C_BINARY || c->IsNull()) return 0;
  // Never more than the buffer holds, whatever length the driver reported.
  const size_t count = c->Length();
  if (count == 0) return 0;
  value = new unsigned char[count];
  std::memcpy(value, c->Data(), count);
  length = count;
  return 1;
}

int CODBCRecordSet::GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, int& value) {
  if (!rs) return 0;
  value = 0;
  ODBCColumn* c = Column(rs, name);
  if (!c || c->CType() != SQL_C_SBIGINT) return 0;
  // Keeps only the low 32 bits: 0x100000001 (4294967297) gives 1.
  value = int(static_cast<int32_t>(static_cast<uint64_t>(c->Integer()) & 0xFFFFFFFFu));
  // A null column still sets value (to the cleared row value) but returns 0; an empty rs returns
  // before value is touched.
  return c->IsNull() ? 0 : 1;
}

int CODBCRecordSet::GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, long& value) {
  if (!rs) return 0;
  value = 0;
  ODBCColumn* c = Column(rs, name);
  if (!c || c->CType() != SQL_C_SBIGINT) return 0;
  value = long(c->Integer());
  return c->IsNull() ? 0 : 1;
}

int CODBCRecordSet::GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, double& value) {
  if (!rs) return 0;
  value = 0;
  ODBCColumn* c = Column(rs, name);
  if (!c || c->CType() != SQL_C_DOUBLE) return 0;
  value = c->Double();
  return c->IsNull() ? 0 : 1;
}

int CODBCRecordSet::GetRSFieldType(std::shared_ptr<CODBCRecordSet>& rs, const char* name, long& type) {
  type = -1;
  ODBCColumn* c = Column(rs, name);
  if (!c) return 0;
  switch (c->CType()) {
    case SQL_C_BINARY: type = adVarBinary; break;
    case SQL_C_DOUBLE: type = adDouble; break;
    case SQL_C_SBIGINT: type = adBigInt; break;
    // Every other C type is reported as adVarChar.
    default: type = adVarChar; break;
  }
  return 1;
}

int CODBCRecordSet::GetRSFieldNull(std::shared_ptr<CODBCRecordSet>& rs, const char* name, int& isNull) {
  // A missing column leaves isNull at 1 and returns 0.
  isNull = 1;
  long index = GetODBCColumnIndex(rs, name);
  if (index < 0) return 0;
  isNull = rs->GetFieldIsNull(index);
  return 1;
}
