// A connection to one of the recorder's databases (DVR, POS, audit, video analytics), with
// synchronous execution and a queue of scripts run by its own database thread.
//
// Every member is guarded by the recursive lock. Execute holds it only while connecting:
// the statement runs under CDatabase's rules (no lock), so one thread at a time runs
// statements: the database thread when the object is used with AsyncExecute, otherwise the
// caller that owns it. The database thread exists only once a script has been queued.
#pragma once

#include <memory>

#include "common/database/CDatabase.h"
#include "common/database/tagEnumDatabaseLocationType.h"
#include "compat/threads/CMutexrRecursive.h"
#include "compat/strings/CString.h"
#include "compat/strings/CStringList.h"
#include "compat/threads/CVThread.h"
#include "compat/system/Win32Types.h"

class CDvrDatabase {
 public:
  // Picks the connection string by location (1 POS, 2 audit, 3 video analytics, any other
  // DVR); connects nothing. The quiet flag is kept; the last integer is not used.
  CDvrDatabase(int quiet, tagEnumDatabaseLocationType location, int ignored);
  // Stops the database thread (which runs what is queued) and disconnects.
  virtual ~CDvrDatabase();
  CDvrDatabase(const CDvrDatabase&) = delete;
  CDvrDatabase& operator=(const CDvrDatabase&) = delete;

  // Creates the connection on first use (lock flag 0, short time-outs), connects when not
  // connected, applies a stored command time-out to a new connection; the connected state.
  int Connect(void* unused = nullptr);
  void Disconnect();
  // Options other than 0xFFFFFFFF must hold adAsyncExecute or adExecuteNoRecords. An empty
  // pointer when refused, not connected, or the statement failed.
  std::shared_ptr<CODBCRecordSet> Execute(CString sql, unsigned int options = 0xFFFFFFFF, void* cancelEvent = nullptr);
  // Queues a script for the database thread (started on first use). With maxQueue non-zero
  // and that many scripts waiting, waits up to about one second for room, then drops the
  // script. The caller never learns a queued script's outcome.
  void AsyncExecute(CString sql, long maxQueue);
  // Ends the database thread after it has run the queued scripts (stopping at the first
  // failure); a later AsyncExecute starts a new one.
  void StopDatabaseThread();
  static int IsRSOpen(std::shared_ptr<CODBCRecordSet>& rs) { return CODBCRecordSet::IsRSOpen(rs); }

  // The connection's command time-out, 0 without one.
  long GetCommandTimeout();
  // Stored, and applied to the open connection when there is one.
  void SetCommandTimeout(long seconds);
  int GetConnected();
  CString GetConnectionString();
  // An empty text is ignored.
  void SetConnectionString(CString connectionString);
  void SetEventType(unsigned short eventType);
  CString GetProviderError() { return "Check the logs for details"; }
  // Scripts waiting for the database thread.
  int GetQueueLength();

 private:
  static unsigned int DatabaseThread(void* self);
  void RunQueue(HANDLE workEvent, HANDLE stopEvent);
  // Takes the head script under the lock; false when the queue is empty.
  bool TakeScript(CString& script);
  void DropQueued(const CString& failed);

  unsigned short m_nEventType;
  int m_bQuiet;
  CVThread* m_pThread;
  int m_bConnected;
  CDatabase* m_pDB;
  CMutexrRecursive m_lock;
  CStringList m_scripts;
  HANDLE m_hWorkEvent;
  CString m_connectionString;
  long m_nCommandTimeout;
};
