#include "common/database/ODBCDiagnostics.h"

#include <cstring>
#include "common/database/ODBCHeaders.h"

#include "compat/system/Logger.h"

namespace {

const char* BaseName(const char* file) {
  if (!file) return "";
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

}  // namespace

int LogODBCDiagnostics(const char* file, int line, short result, const char* call, void* handle, short handleType,
                       bool compact) {
  if (result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO || result == SQL_NO_DATA) return 0;
  const char* name = BaseName(file);
  if (!call) call = "";
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR message[256] = "";
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(handleType, handle, record, state, &native, message, sizeof message, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      LogOutputLevel(3, __FILE__, __LINE__, __func__, compact ? "(%s,%d) ODBC Error:%s\n" : "(%s,%d) ODBC Error: %s\n",
                     name, line, call);
      break;
    }
    LogOutputLevel(3, __FILE__, __LINE__, __func__,
                   compact ? "(%s,%d) ODBC Error:%s %s:%ld:%ld:%s\n" : "(%s,%d) ODBC Error: %s %s:%ld:%ld:%s\n", name,
                   line, call, reinterpret_cast<const char*>(state), long(record), long(native),
                   reinterpret_cast<const char*>(message));
    if (rc == SQL_SUCCESS_WITH_INFO) break;
  }
  return 1;
}

void FirstODBCState(void* handle, short handleType, char state[6]) {
  state[0] = '\0';
  SQLCHAR s[6] = "";
  SQLINTEGER native = 0;
  SQLCHAR message[8];
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLGetDiagRec(handleType, handle, 1, s, &native, message, sizeof message, &length);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) std::memcpy(state, s, 6);
}
