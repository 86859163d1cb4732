// The driver's environment, connection and statement handles. The driver manager does not
// serialise calls (the generated odbcinst.ini says Threading = 0), so each handle guards
// itself: a connection's mutex serialises every use of its database session, a
// statement's mutex its own state. SQLCancel takes neither: it only signals the
// statement's cancel token.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sql.h>
#include <sqlext.h>

#include "CancelToken.h"
#include "ResultSet.h"
#include "Session.h"
#include "SqlError.h"

namespace sqlstandin {

struct DiagRecord {
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
};

struct HandleBase {
  explicit HandleBase(SQLSMALLINT t) : type(t) {}
  virtual ~HandleBase() = default;
  const SQLSMALLINT type;
  std::mutex diagMutex;
  std::vector<DiagRecord> diags;
  SQLRETURN lastReturn = SQL_SUCCESS;

  void ClearDiags();
  void AddDiag(const std::string& state, SQLINTEGER native, const std::string& text);
  SQLRETURN Error(const std::string& state, const std::string& text) {
    AddDiag(state, 0, text);
    return SQL_ERROR;
  }
  SQLRETURN Error(const SqlError& e) {
    AddDiag(e.state, e.native, e.what());
    return SQL_ERROR;
  }
};

struct Connection;

struct Environment : HandleBase {
  Environment() : HandleBase(SQL_HANDLE_ENV) {}
  SQLINTEGER odbcVersion = SQL_OV_ODBC3;
  std::mutex listMutex;
  std::set<Connection*> connections;
};

struct Statement;

struct Connection : HandleBase {
  explicit Connection(Environment* e) : HandleBase(SQL_HANDLE_DBC), env(e) {}
  Environment* env;
  std::mutex mutex;                  // serialises the session
  std::unique_ptr<Session> session;  // set while connected
  std::string dataSourceName;
  SQLUINTEGER loginTimeout = 15;
  SQLUINTEGER connectionTimeout = 0;
  bool autocommit = true;
  SQLULEN asyncDefault = SQL_ASYNC_ENABLE_OFF;
  std::mutex listMutex;
  std::set<Statement*> statements;
};

struct ColumnBinding {
  SQLSMALLINT cType;
  SQLPOINTER target;
  SQLLEN bufferLength;
  SQLLEN* indicator;
};

struct Statement : HandleBase {
  explicit Statement(Connection* c) : HandleBase(SQL_HANDLE_STMT), dbc(c) {}
  Connection* dbc;
  std::mutex mutex;
  CancelToken cancel;
  std::atomic<bool> executing{false};

  // Attributes.
  SQLULEN asyncEnable = SQL_ASYNC_ENABLE_OFF;
  SQLULEN queryTimeout = 0;
  SQLULEN maxRows = 0;
  SQLULEN* rowsFetched = nullptr;
  SQLUSMALLINT* rowStatus = nullptr;

  std::optional<std::string> prepared;

  // The current result: columns and rows; the cursor stands before row `next`.
  std::optional<ResultSet> result;
  bool cursorOpen = false;
  size_t next = 0;
  long rowCount = -1;
  std::map<SQLUSMALLINT, ColumnBinding> bindings;

  // SQLGetData's progress through the current row's column.
  SQLUSMALLINT getDataColumn = 0;
  size_t getDataOffset = 0;
  bool getDataExhausted = false;

  // Asynchronous execution: a worker runs the statement; SQLExecDirect/SQLExecute called
  // again collect its outcome once `done`.
  std::thread worker;
  std::atomic<bool> asyncRunning{false};
  std::atomic<bool> done{false};
  std::optional<ResultSet> asyncResult;
  std::optional<SqlError> asyncError;
};

}  // namespace sqlstandin
