// The process-wide writer behind every CAudit: a queue of audit statements written to the
// DVR database by one thread, at the latest every five seconds or at once when an
// acknowledgement is asked for, and the unacknowledged-errors state, which lives in the
// database and the "LastAcknowledgedErrorIdx" setting and so survives restarts.
//
// Created by the first CAudit and destroyed with the last (AuditAddInstance and
// AuditRemoveInstance under c_csAudit). Adders hold the queue lock only to append: a flush
// takes the whole queue out under the lock and runs the statements without it, so a slow or
// unreachable database never blocks the threads that add entries.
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
  void Flush();
  void Acknowledge();
  void ReadErrorState();

  HANDLE m_hErrorEvent;
  HANDLE m_hAcknowledgeEvent;
  HANDLE m_hWorkEvent;
  CVThread* m_pThread;
  CMutexrRecursive m_lock;
  std::deque<CAuditEntry> m_queue;
  // Serialises flushes (the writer's and the destructor's) so that rows keep their order.
  CMutexrRecursive m_flushLock;
};
