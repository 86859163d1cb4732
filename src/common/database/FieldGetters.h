// Reading one column of a record set's current row by name or index, with a default.
//
// Every function returns its default when the pointer is empty, the column is missing or of
// another bound type, or the row holds NULL. No fault escapes: an exception while reading is
// reported through LogException (category "eDatabase", the column's name as context) and the
// default is returned.
#pragma once

#include <memory>

#include "common/database/CODBCRecordSet.h"
#include "compat/time/CDateTime.h"
#include "compat/strings/CString.h"

// adVarBinary, adDouble, adBigInt or adVarChar; -1.
long GetFieldType(CString name, std::shared_ptr<CODBCRecordSet>& rs);
// The column's name; "".
CString GetFieldName(long index, std::shared_ptr<CODBCRecordSet>& rs);
// A text column (by index: looked up by that column's name); "".
CString GetFieldString(long index, std::shared_ptr<CODBCRecordSet>& rs);
CString GetFieldString(CString name, std::shared_ptr<CODBCRecordSet>& rs);
// A binary column as upper-case hex, two digits a byte; "".
CString GetFieldBinary(CString name, std::shared_ptr<CODBCRecordSet>& rs);
// An integer column; 0.
long GetFieldLong(CString name, std::shared_ptr<CODBCRecordSet>& rs);
long GetFieldLong(long index, std::shared_ptr<CODBCRecordSet>& rs);
// A double column; 0.
double GetFieldDouble(CString name, std::shared_ptr<CODBCRecordSet>& rs);
float GetFieldFloat(CString name, std::shared_ptr<CODBCRecordSet>& rs);
double GetFieldMoney(CString name, std::shared_ptr<CODBCRecordSet>& rs);
// An integer column != 0; 0.
int GetFieldBool(CString name, std::shared_ptr<CODBCRecordSet>& rs);
int GetFieldBool(long index, std::shared_ptr<CODBCRecordSet>& rs);
// An integer column; defaultValue only for an empty pointer, 0 for a missing column.
long GetFieldInt64(const char* name, std::shared_ptr<CODBCRecordSet>& rs, long defaultValue);
// A text column parsed as a date; 1900-01-01 00:00:00.
CDateTime GetFieldDateTime(CString name, std::shared_ptr<CODBCRecordSet>& rs);
// 1 for NULL, a missing column or an empty pointer.
int IsFieldNULL(CString name, std::shared_ptr<CODBCRecordSet>& rs);
int IsFieldNULL(long index, std::shared_ptr<CODBCRecordSet>& rs);
