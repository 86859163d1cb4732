/*
 * Gives the recorder's code one database connection, chosen by location, used two ways. Execute
 * runs a statement on the caller's thread. AsyncExecute queues scripts for a database thread that
 * RunQueue drives. m_lock guards the connection state, the queue and the thread and event
 * pointers. Both the caller and the database thread reach the connection through Execute, which
 * holds m_lock only while connecting. StopDatabaseThread must come before the connection is freed,
 * since the thread's scripts run on it.
 */
#include "common/database/CDvrDatabase.h"

#include <chrono>
#include <exception>
#include <thread>

#include "common/util/CException.h"
#include "common/database/OrvexSQL.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "compat/system/Logger.h"
#include "compat/threads/ScopedLock.h"
#include "compat/threads/Waits.h"

namespace {

// What the database thread works with; both handles outlive the thread (the work event is
// closed, and the stop event destroyed with its CVThread, only after the thread is joined).
struct ThreadContext {
  // Only used to reach RunQueue; the thread never owns it.
  CDvrDatabase* self;
  HANDLE workEvent;
  HANDLE stopEvent;
};

// A full queue: up to this many waits of kRoomWaitMs for room before the script is dropped.
constexpr int kRoomWaits = 100;
constexpr auto kRoomWait = std::chrono::milliseconds(10);

CString ConnectionStringFor(tagEnumDatabaseLocationType location) {
  switch (location) {
    case eDatabaseLocationPOS: return OrvexSQL::GetOrvexPOSConnectionString(0);
    case eDatabaseLocationAudit: return OrvexSQL::GetOrvexAuditConnectionString(0);
    case eDatabaseLocationVA: return OrvexSQL::GetOrvexVAConnectionString(0);
    default: return OrvexSQL::GetOrvexDVRConnectionString(0);
  }
}

}  // namespace

CDvrDatabase::CDvrDatabase(int quiet, tagEnumDatabaseLocationType location, int)
    : m_nEventType(0),
      m_bQuiet(quiet),
      m_pThread(nullptr),
      m_bConnected(0),
      m_pDB(nullptr),
      m_scripts(10),
      m_hWorkEvent(nullptr),
      m_connectionString(ConnectionStringFor(location)),
      m_nCommandTimeout(-1) {}

// The thread is stopped first because its remaining scripts still run through m_pDB; only then is
// the connection closed and freed.
CDvrDatabase::~CDvrDatabase() {
  StopDatabaseThread();
  Disconnect();
  delete m_pDB;
}

int CDvrDatabase::Connect(void*) {
  ScopedLock lock(m_lock);
  // Lock flag 0 and short time-outs; the CDatabase exists from the first Connect until
  // destruction, even while disconnected.
  if (!m_pDB) m_pDB = new CDatabase(m_connectionString, 0, 0);
  if (!m_pDB->GetConnected()) {
    // A (re)opened connection starts with the default time-outs: the stored one goes on it.
    if (m_pDB->Connect() && m_nCommandTimeout > 0) m_pDB->SetCommandTimeout(m_nCommandTimeout);
  }
  // The cached flag follows CDatabase's own state, so a failed Connect leaves it 0 and the next
  // Execute tries again.
  m_bConnected = m_pDB->GetConnected();
  return m_bConnected;
}

void CDvrDatabase::Disconnect() {
  ScopedLock lock(m_lock);
  if (!m_pDB) {
    LogOutputLevel(4, __FILE__, __LINE__, __func__, "m_pDB is NULL");
    return;
  }
  m_pDB->Disconnect();
  m_bConnected = m_pDB->GetConnected();
}

std::shared_ptr<CODBCRecordSet> CDvrDatabase::Execute(CString sql, unsigned int options, void* cancelEvent) {
  // 0xFFFFFFFF passes unchecked; any other value needs at least one of the two bits: 0x10 and 0x90
  // pass, 0 or 0x01 are refused and logged.
  if (options != 0xFFFFFFFFu && !(options & (adAsyncExecute | adExecuteNoRecords))) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__,
                   "CDvrDatabase::Execute: only allowed ADODB::adAsyncExecute and adExecuteNoRecords, given: %d",
                   int(options));
    return nullptr;
  }
  CDatabase* db;
  {
    ScopedLock lock(m_lock);
    // Connect takes m_lock again while this scope holds it.
    if (!m_bConnected) Connect();
    if (!m_bConnected) {
      LogOutputLevel(3, __FILE__, __LINE__, __func__, "CDvrDatabase::Execute: Could not connect to DB");
      return nullptr;
    }
    db = m_pDB;
  }
  // 0xFFFFFFFF stays "every option" (-1).
  std::shared_ptr<CODBCRecordSet> rs = db->Execute(sql, long(int32_t(options)), cancelEvent);
  ScopedLock lock(m_lock);
  // A failed statement can mark CDatabase as down; copying its state here makes the next call
  // reconnect.
  m_bConnected = db->GetConnected();
  return rs;
}

void CDvrDatabase::AsyncExecute(CString sql, long maxQueue) {
  ScopedLock lock(m_lock);
  for (int waits = 0;; ++waits) {
    // Both checks are inside the loop because the lock is dropped while waiting, and
    // StopDatabaseThread may clear these pointers meanwhile. The event is manual-reset, so it
    // stays set until RunQueue finds the queue empty.
    if (!m_hWorkEvent) m_hWorkEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!m_pThread) {
      m_pThread = new CVThread();
      // Ownership of the context passes to DatabaseThread, which copies and deletes it; it is
      // deleted here only when the thread never started.
      auto* context = new ThreadContext{this, m_hWorkEvent, m_pThread->GetStopEvent()};
      if (!m_pThread->StartThread(DatabaseThread, context, 4, "ORVEX")) {
        delete context;
        delete m_pThread;
        m_pThread = nullptr;
        LogOutputLevel(3, __FILE__, __LINE__, __func__, "CDvrDatabase::AsyncExecute: fail to start the thread");
        return;
      }
    }
    if (maxQueue == 0 || m_scripts.GetCount() < maxQueue) break;
    // With kRoomWaits 100 and 10 ms per wait, a queue that stays full drops the script after 100
    // sleeps, about one second.
    if (waits == kRoomWaits) {
      if (!m_bQuiet)
        LogOutputLevel(4, __FILE__, __LINE__, __func__,
                       "AsyncExecute: Begin to drop scripts because max queue length is reached");
      return;
    }
    // Full: wake the thread and give it time to make room, without holding the lock.
    SetEvent(m_hWorkEvent);
    // Only this one level is released and retaken, so ScopedLock's release on return stays
    // balanced.
    m_lock.UnLock();
    std::this_thread::sleep_for(kRoomWait);
    m_lock.Lock();
  }
  m_scripts.AddTail(sql);
  SetEvent(m_hWorkEvent);
}

void CDvrDatabase::StopDatabaseThread() {
  CVThread* thread;
  HANDLE workEvent;
  {
    ScopedLock lock(m_lock);
    thread = m_pThread;
    workEvent = m_hWorkEvent;
    // The pointers are cleared under the lock, so a concurrent AsyncExecute starts a fresh thread
    // instead of using this one.
    m_pThread = nullptr;
    m_hWorkEvent = nullptr;
  }
  // Deleting the thread stops and joins it; it runs what is queued before it ends.
  delete thread;
  // Closed only after the join, since the thread waits on this handle until it ends.
  if (workEvent) CloseHandle(workEvent);
}

unsigned int CDvrDatabase::DatabaseThread(void* arg) {
  // The context is copied before the heap copy is freed, so nothing is read after the delete.
  ThreadContext context = *static_cast<ThreadContext*>(arg);
  delete static_cast<ThreadContext*>(arg);
  // Every exception is caught here, so none leaves the thread function.
  try {
    context.self->RunQueue(context.workEvent, context.stopEvent);
  } catch (CException* e) {
    delete e;
  } catch (const std::exception& e) {
    LogOutputLevel(4, __FILE__, __LINE__, __func__, "Need to implement GetLastError (%s)", e.what());
  } catch (...) {
    LogOutputLevel(4, __FILE__, __LINE__, __func__, "Need to implement GetLastError");
  }
  return 0;
}

bool CDvrDatabase::TakeScript(CString& script) {
  ScopedLock lock(m_lock);
  if (m_scripts.IsEmpty()) return false;
  script = m_scripts.RemoveHead();
  return true;
}

void CDvrDatabase::DropQueued(const CString& failed) {
  ScopedLock lock(m_lock);
  const int count = m_scripts.GetCount();
  m_scripts.RemoveAll();
  if (count > 0 && !m_bQuiet)
    LogOutputLevel(4, __FILE__, __LINE__, __func__, "CDvrDatabase: %d queued script(s) dropped after a failure of: %.200s",
                   count, static_cast<const char*>(failed));
}

// Each wake takes one script and loops back. The event stays signalled while scripts remain, so
// the wait returns at once until the queue drains.
void CDvrDatabase::RunQueue(HANDLE workEvent, HANDLE stopEvent) {
  HANDLE handles[2] = {workEvent, stopEvent};
  for (;;) {
    DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (wait == WAIT_OBJECT_0) {
      CString script;
      {
        ScopedLock lock(m_lock);
        if (m_scripts.IsEmpty()) {
          // The reset happens under m_lock, so a script added with SetEvent between the empty
          // check and the reset cannot go unnoticed.
          ResetEvent(workEvent);
          continue;
        }
        script = m_scripts.RemoveHead();
      }
      std::shared_ptr<CODBCRecordSet> rs = Execute(script, 0xFFFFFFFFu, nullptr);
      // A failure normally just drops that script; when a stop has also been requested, the rest
      // of the queue is dropped too, so shutdown does not replay scripts against a broken
      // connection.
      if (!rs && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) DropQueued(script);
      continue;
    }
    // Stopping (or the wait failed): run what is queued, up to the first failure.
    CString script;
    // Reached when the stop event fires (or the wait fails): the queue is drained in order, and
    // the first failure drops everything after it.
    while (TakeScript(script)) {
      if (!Execute(script, 0xFFFFFFFFu, nullptr)) {
        DropQueued(script);
        break;
      }
    }
    return;
  }
}

long CDvrDatabase::GetCommandTimeout() {
  ScopedLock lock(m_lock);
  return m_pDB ? m_pDB->GetCommandTimeout() : 0;
}

void CDvrDatabase::SetCommandTimeout(long seconds) {
  ScopedLock lock(m_lock);
  // Kept even without a connection; Connect applies it to the next connection it opens.
  m_nCommandTimeout = seconds;
  if (m_pDB && m_pDB->GetConnected()) m_pDB->SetCommandTimeout(seconds);
}

int CDvrDatabase::GetConnected() {
  ScopedLock lock(m_lock);
  return m_bConnected;
}

CString CDvrDatabase::GetConnectionString() {
  ScopedLock lock(m_lock);
  return m_connectionString;
}

void CDvrDatabase::SetConnectionString(CString connectionString) {
  // An empty text leaves both the stored string and the CDatabase's string unchanged.
  if (connectionString.IsEmpty()) return;
  ScopedLock lock(m_lock);
  m_connectionString = connectionString;
  if (m_pDB) m_pDB->SetConnectionString(connectionString);
}

void CDvrDatabase::SetEventType(unsigned short eventType) {
  ScopedLock lock(m_lock);
  m_nEventType = eventType;
}

int CDvrDatabase::GetQueueLength() {
  ScopedLock lock(m_lock);
  return m_scripts.GetCount();
}
