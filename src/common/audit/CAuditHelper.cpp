/*
 * Runs the audit writer: AddEntry appends under m_lock, and Flush takes the whole queue and runs
 * it against the DVR database. Flushed error entries set a manual-reset event, which Acknowledge
 * clears after storing the table's highest index. The writer thread and the destructor both flush,
 * and m_flushLock keeps them from overlapping. A static pointer and count under c_csAudit keep one
 * helper per process.
 */
#include "common/audit/CAuditHelper.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "common/database/CDvrDatabase.h"
#include "common/settings/CDvrRegistry.h"
#include "common/database/FieldGetters.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "compat/system/Logger.h"
#include "compat/threads/ScopedLock.h"
#include "compat/files/VFSFunctions.h"
#include "compat/threads/Waits.h"

namespace {

// Guards creation and destruction of the process-wide helper.
CMutexrRecursive c_csAudit;
CAuditHelper* c_pAuditHelper = nullptr;
long c_nAuditReference = 0;

}  // namespace

// All four events are manual-reset and start clear, so each stays set until reset explicitly. The
// error state is read before the writer starts, so HasUnacknowledgedErrors answers correctly at
// once.
CAuditHelper::CAuditHelper()
    : m_hErrorEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hAcknowledgeEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hWorkEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hCancelEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_pThread(nullptr) {
  ReadErrorState();
  m_pThread = new CVThread();
  // On failure m_pThread is null, and nothing writes the queue until the destructor's flush.
  if (!m_pThread->StartThread(&CAuditHelper::WriterThread, this, 3, "ORVEX")) {
    ORVEX_LOG_E("CAuditHelper: fail to start the thread");
    delete m_pThread;
    m_pThread = nullptr;
  }
}

CAuditHelper::~CAuditHelper() {
  // What is still queued or being written gets STOP_FLUSH_MS (and the statement running at
  // the limit its own time-out): then what is left is dropped (logged).
  std::mutex timerLock;
  std::condition_variable timerChanged;
  bool flushed = false;
  // The timer sets the cancel event only if STOP_FLUSH_MS passes before flushed is set, which
  // makes Flush stop between statements. It is joined before the events are closed because it uses
  // m_hCancelEvent and these locals.
  std::thread timer([&] {
    std::unique_lock<std::mutex> hold(timerLock);
    if (!timerChanged.wait_for(hold, std::chrono::milliseconds(STOP_FLUSH_MS), [&] { return flushed; }) &&
        m_hCancelEvent)
      SetEvent(m_hCancelEvent);
  });
  if (m_pThread) {
    m_pThread->StopThread();
    delete m_pThread;
    m_pThread = nullptr;
  }
  Flush(m_hCancelEvent);
  {
    std::lock_guard<std::mutex> hold(timerLock);
    flushed = true;
  }
  timerChanged.notify_all();
  timer.join();
  if (!m_queue.empty()) ORVEX_LOG_W("audit: stopped after %u ms, %zu entries not written", STOP_FLUSH_MS, m_queue.size());
  CloseHandle(m_hErrorEvent);
  CloseHandle(m_hAcknowledgeEvent);
  CloseHandle(m_hWorkEvent);
  if (m_hCancelEvent) CloseHandle(m_hCancelEvent);
}

void CAuditHelper::AddEntry(int isError, const CString& sql) {
  bool logDrop = false;
  {
    ScopedLock hold(m_lock);
    if (m_queue.size() >= MAX_QUEUE) {
      m_queue.pop_front();
      logDrop = !m_bDropLogged;
      m_bDropLogged = true;
    }
    m_queue.push_back(CAuditEntry{isError, sql});
    // The event is set under the same lock that Flush takes the queue and clears it under, so an
    // entry added after the take always leaves the event set.
    SetEvent(m_hWorkEvent);
  }
  if (logDrop) ORVEX_LOG_W("audit: %zu entries waiting for the database, dropping the oldest", MAX_QUEUE);
}

int CAuditHelper::HasUnacknowledgedErrors() { return IsSignalled(m_hErrorEvent) ? 1 : 0; }

void CAuditHelper::AcknowledgeAllErrors() { SetEvent(m_hAcknowledgeEvent); }

int CAuditHelper::IsAcknowledgePending() { return IsSignalled(m_hAcknowledgeEvent) ? 1 : 0; }

int CAuditHelper::GetQueueLength() {
  ScopedLock hold(m_lock);
  return static_cast<int>(m_queue.size());
}

unsigned int CAuditHelper::WriterThread(void* self) {
  auto* helper = static_cast<CAuditHelper*>(self);
  VFSInitialize(1);
  HANDLE waits[2] = {helper->m_pThread ? helper->m_pThread->GetStopEvent() : nullptr, helper->m_hAcknowledgeEvent};
  for (;;) {
    // A stop (index 0) or a failed wait ends the loop. An acknowledge request or the time-out
    // falls through, and the flush runs before the acknowledgement so that the rows just written
    // are covered by it.
    DWORD r = WaitForMultipleObjects(2, waits, FALSE, FLUSH_INTERVAL_MS);
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
    if (IsSignalled(helper->m_hWorkEvent)) helper->Flush(helper->m_hCancelEvent);
    if (IsSignalled(helper->m_hAcknowledgeEvent)) helper->Acknowledge();
  }
  VFSUninitialize();
  return 0;
}

void CAuditHelper::Flush(HANDLE cancel) {
  ScopedLock serial(m_flushLock);
  std::deque<CAuditEntry> work;
  {
    ScopedLock hold(m_lock);
    work.swap(m_queue);
    m_bDropLogged = false;
    ResetEvent(m_hWorkEvent);
  }
  if (work.empty()) return;
  CDvrDatabase db(0, eDatabaseLocationDVR, 0);
  size_t done = 0;
  for (CAuditEntry& entry : work) {
    if (cancel && IsSignalled(cancel)) break;
    // The error event is raised before the statement runs, so it is set even when that statement
    // fails.
    if (entry.isError) SetEvent(m_hErrorEvent);
    db.Execute(entry.sql);
    ++done;
  }
  if (done < work.size()) {
    // Cancelled: the rest goes back to the front of the queue, in order.
    ScopedLock hold(m_lock);
    // The rest is put back ahead of anything added since the take, so a later flush runs the rows
    // in their order.
    m_queue.insert(m_queue.begin(), work.begin() + static_cast<std::ptrdiff_t>(done), work.end());
  }
}

void CAuditHelper::Acknowledge() {
  {
    CDvrDatabase db(0, eDatabaseLocationDVR, 0);
    std::shared_ptr<CODBCRecordSet> rs = db.Execute("SELECT MAX(idx) AS max_idx FROM [ORVEX-DVR].dbo.audit");
    // An empty table answers NULL: there is nothing to acknowledge and the stored index stays.
    if (CDvrDatabase::IsRSOpen(rs) && !IsFieldNULL("max_idx", rs)) {
      long maxIdx = GetFieldLong("max_idx", rs);
      if (maxIdx >= 0) {
        CDvrRegistry settings(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        settings.WriteValue(LAST_ACKNOWLEDGED_SETTING, static_cast<unsigned int>(maxIdx));
      }
    }
  }
  // Both events are cleared even when the query found no rows or failed.
  ResetEvent(m_hErrorEvent);
  ResetEvent(m_hAcknowledgeEvent);
}

void CAuditHelper::ReadErrorState() {
  unsigned long acknowledged;
  {
    CDvrRegistry settings(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    acknowledged = settings.ReadIntValue(LAST_ACKNOWLEDGED_SETTING, 0);
  }
  CDvrDatabase db(0, eDatabaseLocationDVR, 0);
  CString sql;
  // Example: with 120 stored, one row with idx 121 at level 30 gives record_count 1 and sets the
  // error event. A missing setting reads as 0, so then every error row counts.
  sql.Format("SELECT COUNT(idx) AS record_count FROM [ORVEX-DVR].dbo.audit WHERE idx > %lu AND error_level = 30",
             acknowledged);
  std::shared_ptr<CODBCRecordSet> rs = db.Execute(sql);
  if (CDvrDatabase::IsRSOpen(rs) && GetFieldLong("record_count", rs) > 0) SetEvent(m_hErrorEvent);
}

void CAuditHelper::AuditAddInstance() {
  ScopedLock hold(c_csAudit);
  if (!c_pAuditHelper) c_pAuditHelper = new CAuditHelper();
  ++c_nAuditReference;
}

void CAuditHelper::AuditRemoveInstance() {
  ScopedLock hold(c_csAudit);
  // The count never goes below zero. The last removal deletes the helper while holding c_csAudit,
  // so its final flush ends before another AuditAddInstance can create a new one.
  if (c_nAuditReference > 0 && --c_nAuditReference == 0) {
    delete c_pAuditHelper;
    c_pAuditHelper = nullptr;
  }
}

CAuditHelper* CAuditHelper::GetInstance() {
  ScopedLock hold(c_csAudit);
  return c_pAuditHelper;
}
