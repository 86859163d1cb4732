// The process-wide writer behind every CAudit: a queue of audit statements written to the
// DVR database by one thread, at the latest every five seconds or at once when an
// acknowledgement is asked for, and the unacknowledged-errors state, which lives in the
// database and the "LastAcknowledgedErrorIdx" setting and so survives restarts.
//
// Created by the first CAudit and destroyed with the last (AuditAddInstance and
// AuditRemoveInstance under c_csAudit). Adders hold the queue lock only to append: a flush
// takes the whole queue out under the lock and runs the statements without it, so a slow or
// unreachable database never blocks the threads that add entries. The queue holds at most
// MAX_QUEUE entries; beyond that the oldest is dropped, with one log line until a flush has
// taken the queue. At destruction the writing still to do gets STOP_FLUSH_MS (a statement
// running at the limit ends at its own time-out); the rest is then dropped (logged).
#pragma once

#include <deque>

#include "common/audit/CAuditEntry.h"
#include "compat/threads/CMutexrRecursive.h"
#include "compat/strings/CString.h"
#include "compat/threads/CVThread.h"
#include "compat/system/Win32Types.h"

class CAuditHelper {
 public:
  // The writer's longest wait between flushes.
  static constexpr DWORD FLUSH_INTERVAL_MS = 5000;
  static constexpr const char* LAST_ACKNOWLEDGED_SETTING = "LastAcknowledgedErrorIdx";
  static constexpr size_t MAX_QUEUE = 1000;
  static constexpr DWORD STOP_FLUSH_MS = 5000;

  // Creates the three events, raises the error state when the database holds error rows
  // newer than the acknowledged index, then starts the writer (priority 3, "ORVEX").
  CAuditHelper();
  // Stops the writer, flushes what is still queued and closes the events.
  virtual ~CAuditHelper();
  CAuditHelper(const CAuditHelper&) = delete;
  CAuditHelper& operator=(const CAuditHelper&) = delete;

  void AddEntry(int isError, const CString& sql);
  int HasUnacknowledgedErrors();
  // Asks the writer to flush and to acknowledge every error row written so far.
  void AcknowledgeAllErrors();
  // Entries waiting for the writer.
  int GetQueueLength();
  // 1 from AcknowledgeAllErrors until the writer has done it.
  int IsAcknowledgePending();

  // The process-wide instance and its reference count (one per live CAudit).
  static void AuditAddInstance();
  static void AuditRemoveInstance();
  static CAuditHelper* GetInstance();

 private:
  static unsigned int WriterThread(void* self);
  // Runs the queued statements; once cancel is set, the rest goes back to the front of the
  // queue.
  void Flush(HANDLE cancel);
  void Acknowledge();
  void ReadErrorState();

  HANDLE m_hErrorEvent;
  HANDLE m_hAcknowledgeEvent;
  HANDLE m_hWorkEvent;
  HANDLE m_hCancelEvent;  // set at the stop's time limit
  CVThread* m_pThread;
  CMutexrRecursive m_lock;
  std::deque<CAuditEntry> m_queue;
  bool m_bDropLogged = false;
  // Serialises flushes (the writer's and the destructor's) so that rows keep their order.
  CMutexrRecursive m_flushLock;
};
