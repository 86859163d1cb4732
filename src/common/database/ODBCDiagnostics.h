// The walk over an ODBC handle's diagnostic records that CDatabase and CODBCRecordSet log
// failures with.
#pragma once

// 0 when the result is SQL_SUCCESS, SQL_SUCCESS_WITH_INFO or SQL_NO_DATA. Otherwise logs,
// at level 3, every diagnostic record of the handle as
//   "(<file>,<line>) ODBC Error: <call> <SQLSTATE>:<record>:<native>:<message>"
// (a record whose message did not fit ends the walk), then, when the records ran out,
// "(<file>,<line>) ODBC Error: <call>", and returns 1. `file` is shown from its last "/".
// Without the blank after "Error:" when `compact` is set (the record set's texts).
int LogODBCDiagnostics(const char* file, int line, short result, const char* call, void* handle, short handleType,
                       bool compact);

// The SQLSTATE of the handle's first diagnostic record, "" when there is none.
void FirstODBCState(void* handle, short handleType, char state[6]);
