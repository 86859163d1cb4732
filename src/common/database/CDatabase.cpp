/*
 * Wraps one ODBC connection. Connect makes the environment and connection handles through
 * Instantiate and opens them with SQLDriverConnect. Execute runs SQL on a fresh statement handle,
 * under the object's lock, and hands that handle to a CODBCRecordSet. A SQLSTATE of class 08 drops
 * the handles, so the next call with auto-reconnect connects again. Transactions nest by a depth
 * counter: only the outermost commit or rollback ends the transaction, and an inner rollback turns
 * the outer commit into a rollback.
 */
#include "common/database/CDatabase.h"

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/database/ODBCHeaders.h"

#include "common/database/ConnectionStringMask.h"
#include "common/database/ODBCDiagnostics.h"
#include "compat/system/Logger.h"
#include "compat/threads/Waits.h"

namespace {

// Waits between polls of an asynchronous statement for its cancel event.
constexpr DWORD kPollMs = 500;
// After SQLCancel the statement is polled until it ends; a driver that does not end it in
// this time loses its connection instead (disconnecting ends every statement).
constexpr auto kCancelGrace = std::chrono::seconds(30);
// The interval between polls of a cancelled statement. kCancelGrace bounds the total wait.
constexpr auto kCancelPoll = std::chrono::milliseconds(2);

// ODBC passes integer attribute values in the pointer argument, so the number first becomes a
// pointer-sized integer.
SQLPOINTER AsPointer(SQLULEN value) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(value)); }

// SQLSTATE class 08: the connection is gone (08S01 link failure, 08003 not open, ...).
bool ConnectionLost(SQLHANDLE statement) {
  // Room for the five-character SQLSTATE and its terminator.
  char state[6];
  FirstODBCState(statement, SQL_HANDLE_STMT, state);
  return state[0] == '0' && state[1] == '8';
}

// Calls Lock/Unlock through the object, so that a subclass's lock is the one taken.
class StatementLock {
 public:
  // The lock is held for the object's scope, so every return path of Execute, and an exception,
  // releases it.
  explicit StatementLock(CDatabase* db) : m_db(db) { m_db->Lock(); }
  ~StatementLock() { m_db->Unlock(); }
  StatementLock(const StatementLock&) = delete;
  StatementLock& operator=(const StatementLock&) = delete;

 private:
  CDatabase* m_db;
};

}  // namespace

// Delegates to the other constructor, then stores the connection string that Connect uses when it
// is given none.
CDatabase::CDatabase(const char* connectionString, int lockFlag, int longTimeouts) : CDatabase(lockFlag, longTimeouts) {
  StringAssign(m_pszConnectionString, connectionString);
}

CDatabase::CDatabase(int lockFlag, int longTimeouts)
    : m_hEnv(nullptr),
      m_hDbc(nullptr),
      m_pLock(new CMutex),
      m_bConnected(0),
      m_bAutoReconnect(1),
      m_pszConnectionString(nullptr),
      m_pszUserID(nullptr),
      m_pszPassword(nullptr),
      m_nOptions(0),
      m_bLockFlag(lockFlag),
      m_nLastError(0),
      m_pszLastError(nullptr),
      m_nTransactionDepth(0),
      m_bRollbackPending(0),
      m_bLongTimeouts(longTimeouts) {}

CDatabase::~CDatabase() {
  // The ODBC handles are freed before the stored texts and the lock are deleted.
  Disconnect();
  StringAssign(m_pszConnectionString, nullptr);
  StringAssign(m_pszUserID, nullptr);
  StringAssign(m_pszPassword, nullptr);
  StringAssign(m_pszLastError, nullptr);
  delete m_pLock;
}

void CDatabase::StringAssign(char*& member, const char* text) {
  delete[] member;
  member = nullptr;
  if (!text || !*text) return;
  // Texts are cut at MAX_TEXT characters. An empty or null text leaves the member null.
  size_t length = strnlen(text, MAX_TEXT);
  member = new char[length + 1];
  std::memcpy(member, text, length);
  member[length] = '\0';
}

void CDatabase::Lock() {
  // With the lock flag at 0, the object takes no lock at all.
  if (m_bLockFlag && m_pLock) m_pLock->Lock();
}

void CDatabase::Unlock() {
  if (m_bLockFlag && m_pLock) m_pLock->UnLock();
}

int CDatabase::CheckODBCError(const char* file, int line, short result, const char* call, void* handle,
                              short handleType) {
  return LogODBCDiagnostics(file, line, result, call, handle, handleType, false);
}

void CDatabase::FreeHandles() {
  if (m_hDbc) {
    // The connection is freed before the environment, because an environment cannot be freed while
    // a connection on it exists.
    SQLDisconnect(m_hDbc);
    SQLFreeHandle(SQL_HANDLE_DBC, m_hDbc);
    m_hDbc = nullptr;
  }
  if (m_hEnv) {
    SQLFreeHandle(SQL_HANDLE_ENV, m_hEnv);
    m_hEnv = nullptr;
  }
}

void CDatabase::ClearTransaction() {
  m_nTransactionDepth = 0;
  m_bRollbackPending = 0;
}

// Setting 0 also frees the handles and forgets any open transaction, so a later Execute reconnects
// from scratch.
void CDatabase::SetConnected(int connected) {
  m_bConnected = connected;
  if (!connected) {
    FreeHandles();
    ClearTransaction();
  }
}

void CDatabase::Instantiate() {
  // Drops any earlier handles and transaction state, so every connect starts from new handles.
  m_bConnected = 0;
  FreeHandles();
  ClearTransaction();
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_hEnv);
  CheckODBCError(__FILE__, __LINE__, rc, "SQLAllocHandle(SQL_HANDLE_ENV)", m_hEnv, SQL_HANDLE_ENV);
  // The ODBC version must be set on the environment before a connection handle can be allocated on
  // it.
  rc = SQLSetEnvAttr(m_hEnv, SQL_ATTR_ODBC_VERSION, AsPointer(SQL_OV_ODBC3), 0);
  CheckODBCError(__FILE__, __LINE__, rc, "SQLSetEnvAttr(SQL_ATTR_ODBC_VERSION)", m_hEnv, SQL_HANDLE_ENV);
  rc = SQLAllocHandle(SQL_HANDLE_DBC, m_hEnv, &m_hDbc);
  CheckODBCError(__FILE__, __LINE__, rc, "SQLAllocHandle(SQL_HANDLE_DBC)", m_hEnv, SQL_HANDLE_ENV);
  // A failed allocation leaves m_hDbc null, so the time-out setters below do nothing.
  if (!SQL_SUCCEEDED(rc)) m_hDbc = nullptr;
  // With long time-outs set, the login limit is 60 s and the connection limit 300 s; otherwise
  // they are 5 s and 10 s.
  SetConnectionTimeout(m_bLongTimeouts ? 60 : 5);
  SetCommandTimeout(m_bLongTimeouts ? 300 : 10);
}

int CDatabase::Connect(const char* connectionString, const char* userId, const char* password, long options) {
  // Empty or null arguments keep the stored values. This is how Reconnect and EnsureConnected
  // reuse the last connection string.
  if (connectionString && *connectionString) StringAssign(m_pszConnectionString, connectionString);
  if (userId && *userId) StringAssign(m_pszUserID, userId);
  if (password && *password) StringAssign(m_pszPassword, password);
  if (options) m_nOptions = options;
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  const char* text = m_pszConnectionString ? m_pszConnectionString : "";
  SQLRETURN rc;
  {
    // unixODBC reads its configuration into static buffers without a lock while an
    // environment is made and a driver is loaded: connects of this process go one at a time.
    static std::mutex connectLock;
    std::lock_guard<std::mutex> guard(connectLock);
    Instantiate();
    rc = SQLDriverConnect(m_hDbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS, out,
                          sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
  }
  // SQL_SUCCESS_WITH_INFO also counts as connected, and its records are not logged.
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    m_bConnected = 1;
    return 1;
  }
  // Why it failed (a refused login, an unknown database) is in the driver's records.
  CheckODBCError(__FILE__, __LINE__, rc, "SQLDriverConnect()", m_hDbc, SQL_HANDLE_DBC);
  // The connection string appears in the log only in its masked form.
  LogOutputLevel(3, __FILE__, __LINE__, __func__, "Database connection failed %s\n",
                 static_cast<const char*>(MaskConnectionString(text)));
  // A failed connect leaves no handles behind and m_bConnected stays 0, so the next call starts
  // over.
  FreeHandles();
  ClearTransaction();
  return 0;
}

int CDatabase::Reconnect() {
  FreeHandles();
  ClearTransaction();
  return Connect(nullptr, nullptr, nullptr, 0);
}

void CDatabase::Disconnect() {
  // Exceptions are swallowed so that the destructor can call this safely.
  try {
    m_bConnected = 0;
    FreeHandles();
    ClearTransaction();
  } catch (...) {
  }
}

int CDatabase::EnsureConnected() {
  // Only the flag is checked, not the live link. A dropped link is noticed when a statement fails.
  if (m_bConnected) return 1;
  if (!m_bAutoReconnect) return 0;
  FreeHandles();
  ClearTransaction();
  return Connect(nullptr, nullptr, nullptr, 0);
}

short CDatabase::ExecuteAsync(void* statement, const char* sql, void* cancelEvent, bool& cancelled) {
  cancelled = false;
  SQLCHAR* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql));
  // In async mode, SQLExecDirect returns SQL_STILL_EXECUTING at once. Repeating the same call with
  // the same arguments then polls the statement.
  SQLRETURN rc = SQLSetStmtAttr(statement, SQL_ATTR_ASYNC_ENABLE, AsPointer(SQL_ASYNC_ENABLE_ON), 0);
  CheckODBCError(__FILE__, __LINE__, rc, "SQLSetStmtAttr()", statement, SQL_HANDLE_STMT);
  rc = SQLExecDirect(statement, text, SQL_NTS);
  while (rc == SQL_STILL_EXECUTING) {
    HANDLE handles[1] = {cancelEvent};
    // Waits up to kPollMs on the cancel event. WAIT_TIMEOUT means no cancel yet, so the statement
    // is polled again.
    DWORD wait = PeekAndPumpMsgWithTimeout(handles, 1, kPollMs);
    if (wait != WAIT_TIMEOUT) {
      // The event was set (or the wait failed): cancel, then poll until the driver ends the
      // statement, since the driver manager refuses every other call on it until then.
      cancelled = true;
      SQLRETURN cancel = SQLCancel(statement);
      CheckODBCError(__FILE__, __LINE__, cancel, "SQLCancel(hStmt)", statement, SQL_HANDLE_STMT);
      const auto deadline = std::chrono::steady_clock::now() + kCancelGrace;
      // Polls every kCancelPoll until the driver ends the statement or 30 s pass. If
      // SQL_STILL_EXECUTING is still returned, Execute drops the connection.
      while ((rc = SQLExecDirect(statement, text, SQL_NTS)) == SQL_STILL_EXECUTING &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kCancelPoll);
      }
      return rc;
    }
    rc = SQLExecDirect(statement, text, SQL_NTS);
  }
  return rc;
}

void CDatabase::FailedStatement(void* statement, short result) {
  // The state is read before the handle is freed, because the diagnostic records are freed with
  // it.
  bool lost = ConnectionLost(statement);
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  if (lost) {
    // The next Execute connects again (with auto-reconnect set).
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "Database connection lost (%d)", int(result));
    SetConnected(0);
  }
}

std::shared_ptr<CODBCRecordSet> CDatabase::Execute(const char* sql, long options, void* cancelEvent) {
  m_nLastError = 0;
  StringAssign(m_pszLastError, nullptr);
  // Connects first when the flag is down and auto-reconnect is on. If that fails, no statement is
  // tried.
  if (!EnsureConnected()) return nullptr;

  StatementLock lock(this);
  SQLHSTMT statement = SQL_NULL_HSTMT;
  try {
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, m_hDbc, &statement);
    // A nonzero CheckODBCError result counts as failure, as does a null statement handle.
    if (CheckODBCError(__FILE__, __LINE__, rc, "SQLAllocHandle(SQL_HANDLE_STMT)", m_hDbc, SQL_HANDLE_DBC) ||
        statement == SQL_NULL_HSTMT) {
      // No statement on this connection: it is no longer usable.
      statement = SQL_NULL_HSTMT;
      SetConnected(0);
      return nullptr;
    }
    const char* text = sql ? sql : "";
    // The asynchronous path needs both the option and an event; otherwise SQLExecDirect blocks
    // until it ends.
    if ((options & adAsyncExecute) && cancelEvent) {
      bool cancelled = false;
      rc = ExecuteAsync(statement, text, cancelEvent, cancelled);
      if (rc == SQL_STILL_EXECUTING) {
        // The driver did not end the cancelled statement: drop the connection, which does.
        LogOutputLevel(3, __FILE__, __LINE__, __func__, "SQLCancel(hStmt): the statement did not end; disconnecting");
        SetConnected(0);
        statement = SQL_NULL_HSTMT;  // freed with its connection
        return nullptr;
      }
      // SQL_NO_DATA counts as success, because a statement that affects no rows returns it.
      if (cancelled || (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA)) {
        // A cancelled or failed statement has no result: the caller sees the failure.
        CheckODBCError(__FILE__, __LINE__, cancelled && SQL_SUCCEEDED(rc) ? short(SQL_ERROR) : rc, "SQLExecDirect()",
                       statement, SQL_HANDLE_STMT);
        FailedStatement(statement, rc);
        return nullptr;
      }
    } else {
      rc = SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS);
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA) {
        CheckODBCError(__FILE__, __LINE__, rc, "SQLExecDirect()", statement, SQL_HANDLE_STMT);
        FailedStatement(statement, rc);
        return nullptr;
      }
    }
    // The record set and its shared count in one allocation; it owns the statement.
    auto rs = std::make_shared<CODBCRecordSet>(statement);
    return rs;
  } catch (...) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "CDatabase::Execute: exception; disconnecting");
    // After any exception the connection's state is unknown, so it is dropped entirely.
    if (statement != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, statement);
    m_bConnected = 0;
    FreeHandles();
    ClearTransaction();
    return nullptr;
  }
}

std::shared_ptr<CODBCRecordSet> CDatabase::Execute(long options, const char* format, ...) {
  std::vector<char> buffer(1024);
  for (;;) {
    if (!format) break;  // the buffer holds the empty text
    va_list args;
    va_start(args, format);
    // vsnprintf returns the full length needed, and the buffer doubles until it exceeds that; for
    // example, 1500 characters grow the buffer from 1024 to 2048. The next pass formats again with
    // a fresh va_list.
    int n = vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (n < 0) return nullptr;
    if (size_t(n) < buffer.size()) break;
    size_t size = buffer.size();
    while (size <= size_t(n)) size *= 2;
    buffer.assign(size, '\0');
  }
  // The formatted text goes to the synchronous Execute with no cancel event.
  return Execute(buffer.data(), options, nullptr);
}

int CDatabase::BeginTrans() {
  // Reconnects first when disconnected and auto-reconnect is on.
  if (m_bAutoReconnect && !m_bConnected) {
    FreeHandles();
    ClearTransaction();
    Connect(nullptr, nullptr, nullptr, 0);
  }
  // Only the outermost call turns autocommit off and clears a pending rollback; inner calls only
  // raise the depth.
  if (m_nTransactionDepth == 0) {
    SQLRETURN rc = SQLSetConnectAttr(m_hDbc, SQL_ATTR_AUTOCOMMIT, AsPointer(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
    if (CheckODBCError(__FILE__, __LINE__, rc, "SQLSetConnectAttr(SQL_AUTOCOMMIT_OFF)", m_hDbc, SQL_HANDLE_DBC)) return 0;
    m_bRollbackPending = 0;
  }
  ++m_nTransactionDepth;
  return 1;
}

namespace {

// Ends the transaction of the connection; true on success (logged otherwise).
bool EndTransaction(void* dbc, SQLSMALLINT completion) {
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc, completion);
  return !CDatabase::CheckODBCError(__FILE__, __LINE__, rc,
                                    completion == SQL_COMMIT ? "SQLEndTran(SQL_COMMIT)" : "SQLEndTran(SQL_ROLLBACK)",
                                    dbc, SQL_HANDLE_DBC);
}

void AutocommitOn(void* dbc) {
  SQLRETURN rc = SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, AsPointer(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
  CDatabase::CheckODBCError(__FILE__, __LINE__, rc, "SQLSetConnectAttr(SQL_AUTOCOMMIT_ON)", dbc, SQL_HANDLE_DBC);
}

}  // namespace

int CDatabase::CommitTrans() {
  if (m_nTransactionDepth < 1) return 0;
  // An inner commit only lowers the depth. For example, depth 2 becomes 1 and the call returns 1
  // with nothing sent to the server.
  if (--m_nTransactionDepth > 0) return 1;
  // An inner rollback marked the transaction, so the outermost commit rolls back instead and
  // returns 0.
  if (m_bRollbackPending) {
    EndTransaction(m_hDbc, SQL_ROLLBACK);
    m_bRollbackPending = 0;
    AutocommitOn(m_hDbc);
    return 0;
  }
  bool committed = EndTransaction(m_hDbc, SQL_COMMIT);
  // Autocommit is restored whether or not the commit worked, so later statements do not run inside
  // an open transaction.
  AutocommitOn(m_hDbc);
  return committed ? 1 : 0;
}

int CDatabase::RollbackTrans() {
  if (m_nTransactionDepth < 1) return 0;
  // An inner rollback cannot undo only its own part, so it marks the whole transaction for
  // rollback at the outermost end.
  if (--m_nTransactionDepth > 0) {
    m_bRollbackPending = 1;
    return 1;
  }
  if (!EndTransaction(m_hDbc, SQL_ROLLBACK)) {
    AutocommitOn(m_hDbc);
    return 0;
  }
  m_bRollbackPending = 0;
  AutocommitOn(m_hDbc);
  return 1;
}

namespace {

// A time-out attribute of the connection, seconds; 0 when it cannot be read.
long GetSeconds(void* dbc, SQLINTEGER attribute, const char* call) {
  // Without a connection handle, the time-out reads as 0.
  if (!dbc) return 0;
  SQLUINTEGER value = 0;
  SQLRETURN rc = SQLGetConnectAttr(dbc, attribute, &value, SQL_IS_UINTEGER, nullptr);
  if (CDatabase::CheckODBCError(__FILE__, __LINE__, rc, call, dbc, SQL_HANDLE_DBC)) return 0;
  return long(value);
}

void SetSeconds(void* dbc, SQLINTEGER attribute, long seconds, const char* call) {
  if (!dbc) return;
  SQLRETURN rc = SQLSetConnectAttr(dbc, attribute, AsPointer(SQLULEN(seconds)), SQL_IS_UINTEGER);
  CDatabase::CheckODBCError(__FILE__, __LINE__, rc, call, dbc, SQL_HANDLE_DBC);
}

}  // namespace

long CDatabase::GetConnectionTimeout() {
  // The login time-out applies when SQLDriverConnect opens the link; Instantiate sets it before
  // that call.
  return GetSeconds(m_hDbc, SQL_ATTR_LOGIN_TIMEOUT, "SQLGetConnectAttr(SQL_ATTR_LOGIN_TIMEOUT)");
}

void CDatabase::SetConnectionTimeout(long seconds) {
  SetSeconds(m_hDbc, SQL_ATTR_LOGIN_TIMEOUT, seconds, "SQLSetConnectAttr(SQL_ATTR_LOGIN_TIMEOUT)");
}

long CDatabase::GetCommandTimeout() {
  // The command time-out is stored as the connection's SQL_ATTR_CONNECTION_TIMEOUT.
  return GetSeconds(m_hDbc, SQL_ATTR_CONNECTION_TIMEOUT, "SQLGetConnectAttr(SQL_ATTR_CONNECTION_TIMEOUT)");
}

void CDatabase::SetCommandTimeout(long seconds) {
  SetSeconds(m_hDbc, SQL_ATTR_CONNECTION_TIMEOUT, seconds, "SQLSetConnectAttr(SQL_ATTR_CONNECTION_TIMEOUT)");
}
