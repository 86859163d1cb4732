// The result of one SQL statement: every column bound before the first fetch, positioned on
// its first row when built, read by column name (case-insensitive) or by index.
//
// Reading goes: CDatabase::Execute (first row fetched) -> IsRSOpen -> getters -> MoveNext
// -> ... -> Close or release. A record set is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/database/ODBCColumn.h"
#include "common/database/ODBCRecordSetFields.h"
#include "compat/time/CDateTime.h"
#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"

// ADO data type codes reported by GetRSFieldType.
constexpr long adVarBinary = 204;
constexpr long adDouble = 5;
constexpr long adBigInt = 20;
constexpr long adVarChar = 200;

class CODBCRecordSet {
 public:
  // The most columns a record set binds; further columns are left out (logged).
  static constexpr int MAX_COLUMNS = 256;

  // Takes ownership of the executed statement: describes and binds its columns and fetches
  // the first row.
  explicit CODBCRecordSet(void* statement);
  virtual ~CODBCRecordSet();
  CODBCRecordSet(const CODBCRecordSet&) = delete;
  CODBCRecordSet& operator=(const CODBCRecordSet&) = delete;

  // SQLFetch: 1 on a row (end flag cleared), else 0 with the end flag set.
  int MoveNext();
  // 1 when the pointer is set, the statement open and a current row exists (a statement
  // without result columns counts as open until Close).
  static int IsRSOpen(std::shared_ptr<CODBCRecordSet>& rs);
  // SQLFreeStmt(SQL_CLOSE); state 0.
  void Close();
  int GetState() const { return m_nState; }
  long GetFieldsCount() const { return m_nColumns; }
  std::shared_ptr<ODBCRecordSetFields> GetFields() const { return m_pFields; }

  // By 0-based index; empty, 0 or 1 (IsNull) for an index out of range or another type.
  CString GetFieldName(long index);
  long GetFieldLong(long index);
  long GetFieldInt64(long index);
  double GetFieldDouble(long index);
  int GetFieldIsNull(long index);

  // The index of a column name (case-insensitive), -1 when absent or the pointer is empty.
  static long GetODBCColumnIndex(std::shared_ptr<CODBCRecordSet>& rs, const char* name);

  // By column name; 1 when a value was delivered. The buffer forms free the caller's
  // previous buffer (delete[]) and set it null first; a NULL, empty or missing value
  // delivers nothing.
  static int GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, char*& value);
  // Parses a text column with CDateTime's parser; a missing or empty column leaves the date.
  static int GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, CDateTime& value);
  // A binary column: a new copy of its bytes and their count.
  static int GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, unsigned char*& value,
                        unsigned long& length);
  // Numbers: the output is 0 first, then the value of a column of the matching type (a NULL
  // stays 0). The int form takes the low 32 bits.
  static int GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, int& value);
  static int GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, long& value);
  static int GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, double& value);
  // adVarBinary, adDouble, adBigInt or adVarChar by the bound type; -1 for a missing column.
  static int GetRSFieldType(std::shared_ptr<CODBCRecordSet>& rs, const char* name, long& type);
  // isNull 1 first; 0 returned for a missing column.
  static int GetRSFieldNull(std::shared_ptr<CODBCRecordSet>& rs, const char* name, int& isNull);

  // The diagnostics walk of the record set (same as CDatabase::CheckODBCError, its own
  // texts): 0 for success, SQL_SUCCESS_WITH_INFO or SQL_NO_DATA, else logged and 1.
  static int CheckODBCError(const char* file, int line, short result, const char* call, void* handle,
                            short handleType);

 private:
  // Describes and binds the columns, then fetches the first row; 0 for no columns.
  int GetODBCColumns();
  void PopulateFields();
  // The column of a name, null when absent or unusable.
  static ODBCColumn* Column(std::shared_ptr<CODBCRecordSet>& rs, const char* name);
  ODBCColumn* ColumnAt(long index);
  // SQLFetch and the columns read after it.
  int Fetch();

  int m_bEnd;
  int m_nState;
  void* m_hStmt;
  short m_nColumns;
  std::vector<ODBCColumn> m_columns;
  std::unordered_map<std::string, long> m_nameIndex;
  std::shared_ptr<ODBCRecordSetFields> m_pFields;
};
