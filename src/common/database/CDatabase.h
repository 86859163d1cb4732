// One ODBC environment and connection: time-outs, automatic reconnection, an optional lock
// around statements, optional polled asynchronous execution with a cancel event, and nested
// transactions. Every statement's result is a record set in a shared pointer.
//
// Not thread-safe by itself: with the lock flag set, Execute holds the connection's mutex
// from the statement's allocation to the record set's construction; transactions, connects
// and reading record sets take no lock.
#pragma once

#include <memory>

#include "common/database/CODBCRecordSet.h"
#include "compat/threads/CMutex.h"
#include "compat/system/Win32Types.h"

// Execute options (ADO's numbering): run asynchronously (polled, cancellable), and a
// statement without records. -1 (every bit) is the default callers pass.
constexpr long adAsyncExecute = 0x10;
constexpr long adExecuteNoRecords = 0x80;

class CDatabase {
 public:
  // Texts longer than this are cut when stored.
  static constexpr size_t MAX_TEXT = 1024;

  // Stores the members; creates the lock; connects nothing. longTimeouts: login 60 s and
  // command 300 s instead of 5 s and 10 s.
  CDatabase(const char* connectionString, int lockFlag, int longTimeouts);
  CDatabase(int lockFlag, int longTimeouts);
  virtual ~CDatabase();
  CDatabase(const CDatabase&) = delete;
  CDatabase& operator=(const CDatabase&) = delete;

  // The lock around a statement, used only with the lock flag set; a subclass may put its
  // own lock in their place.
  virtual void Lock();
  virtual void Unlock();

  // Each non-empty argument replaces the stored one (options 0 keeps the stored value),
  // then SQLDriverConnect with the stored connection string. 1 when connected; else logs
  // "Database connection failed <string>" (the password masked) and returns 0.
  int Connect(const char* connectionString = nullptr, const char* userId = nullptr, const char* password = nullptr,
              long options = 0);
  // Frees any handles and sets up a fresh environment and connection with the time-outs.
  void Instantiate();
  // Frees the handles and connects again with the stored values.
  int Reconnect();
  // SQLDisconnect and both handles freed.
  void Disconnect();

  // Runs one statement. With options bit 0x10 and a cancel event, the statement runs
  // asynchronously and is polled every 500 ms; the event cancels it. Returns the record
  // set positioned on its first row, or an empty pointer when the statement failed, was
  // cancelled or no connection could be made (the failure is logged).
  std::shared_ptr<CODBCRecordSet> Execute(const char* sql, long options = -1, void* cancelEvent = nullptr);
  // printf-formatted statement text (of any length), run synchronously.
  std::shared_ptr<CODBCRecordSet> Execute(long options, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // Nested transactions: 1 success, 0 failure. An inner rollback makes the outermost
  // commit roll back (and return 0).
  int BeginTrans();
  int CommitTrans();
  int RollbackTrans();

  // Login time-out (SQL_ATTR_LOGIN_TIMEOUT) and command time-out (SQL_ATTR_CONNECTION_TIMEOUT),
  // seconds; 0 / no effect without a connection handle. A reconnect restores the defaults.
  long GetConnectionTimeout();
  void SetConnectionTimeout(long seconds);
  long GetCommandTimeout();
  void SetCommandTimeout(long seconds);

  // Stored texts are null when unset.
  const char* GetConnectionString() const { return m_pszConnectionString; }
  void SetConnectionString(const char* text) { StringAssign(m_pszConnectionString, text); }
  const char* GetUserID() const { return m_pszUserID; }
  void SetUserID(const char* text) { StringAssign(m_pszUserID, text); }
  const char* GetPassword() const { return m_pszPassword; }
  void SetPassword(const char* text) { StringAssign(m_pszPassword, text); }
  int GetConnected() const { return m_bConnected; }
  // 0 also frees the handles and clears the transaction state.
  void SetConnected(int connected);
  int GetAutoReconnect() const { return m_bAutoReconnect; }
  void SetAutoReconnect(int autoReconnect) { m_bAutoReconnect = autoReconnect; }
  long GetLastErrorNum() const { return m_nLastError; }
  const char* GetLastErrorDesc() const { return m_pszLastError; }
  void StoreADOError() {}

  static int GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, char*& value) {
    return CODBCRecordSet::GetRSField(rs, name, value);
  }
  static int GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, long& value) {
    return CODBCRecordSet::GetRSField(rs, name, value);
  }
  static int GetRSField(std::shared_ptr<CODBCRecordSet>& rs, const char* name, double& value) {
    return CODBCRecordSet::GetRSField(rs, name, value);
  }
  static int IsRSOpen(std::shared_ptr<CODBCRecordSet>& rs) { return CODBCRecordSet::IsRSOpen(rs); }

  // 0 when the result is SQL_SUCCESS, SQL_SUCCESS_WITH_INFO or SQL_NO_DATA; otherwise logs
  // the handle's diagnostics at level 3 and returns 1.
  static int CheckODBCError(const char* file, int line, short result, const char* call, void* handle,
                            short handleType);

 private:
  // A null or empty text frees the member; otherwise it becomes a copy of at most MAX_TEXT
  // characters.
  static void StringAssign(char*& member, const char* text);
  void FreeHandles();
  void ClearTransaction();
  // Reconnects when the connection is down and auto-reconnect is set; 1 when connected.
  int EnsureConnected();
  // SQLExecDirect polled asynchronously; the cancel event ends it. The final result.
  short ExecuteAsync(void* statement, const char* sql, void* cancelEvent, bool& cancelled);
  // Frees a statement whose execution failed; a failure that lost the connection marks it
  // down so that the next Execute reconnects.
  void FailedStatement(void* statement, short result);

  void* m_hEnv;
  void* m_hDbc;
  CMutex* m_pLock;
  int m_bConnected;
  int m_bAutoReconnect;
  char* m_pszConnectionString;
  char* m_pszUserID;
  char* m_pszPassword;
  long m_nOptions;
  int m_bLockFlag;
  long m_nLastError;
  char* m_pszLastError;
  int64_t m_nTransactionDepth;
  int m_bRollbackPending;
  int m_bLongTimeouts;
};
