/*
 * Buffers writes to VFS handles in memory and has a flusher thread write them out. WriteToCache
 * appends data to a handle's chunk chain and lists the handle; the flusher, woken by the flush-all
 * or close-file event, drains those lists through Flush. Subscribe and Unsubscribe track
 * subscribing threads: the first subscriber sets the thresholds and starts the flusher, and the
 * last one to leave stops it. The cached byte total is checked against three thresholds. Hard
 * refuses new writes, soft wakes the flusher, and critical sets a named manual-reset event until
 * ResetCriticalIfBelow sees the total fall back. Locks are taken in the order subscriber, thread,
 * handle list, then a handle's own lock.
 */
#include "compat/files/CVFSCacheManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "compat/threads/CAutoLock.h"
#include "compat/threads/CVThread.h"
#include "compat/threads/Events.h"
#include "compat/system/Logger.h"
#include "compat/threads/Waits.h"

CClassLocker CVFSCacheManager::c_clSubscriberLock;
CClassLocker CVFSCacheManager::c_clHandleLock;
CClassLocker CVFSCacheManager::c_clAvailableServersLock;
CClassLocker CVFSCacheManager::c_clThreadLock;

// The lists are allocated once and never deleted, so the references stay valid through static
// destruction.
CPtrList& CVFSCacheManager::c_plThreadIDs = *new CPtrList;
CPtrList& CVFSCacheManager::c_plCachedHandles = *new CPtrList;
CPtrList& CVFSCacheManager::c_plHandlesToClose = *new CPtrList;
CPtrList& CVFSCacheManager::c_plSockets = *new CPtrList;
CPtrList& CVFSCacheManager::c_plAvailableServers = *new CPtrList;

// Total bytes currently held in all handles' chains. It is raised in WriteToCache and compared
// with the three thresholds.
std::atomic<DWORD> CVFSCacheManager::c_dwCacheSize{0};
DWORD CVFSCacheManager::c_dwHardFlushThreshold = 0;
DWORD CVFSCacheManager::c_dwCriticalThreshold = 0;
DWORD CVFSCacheManager::c_dwSoftFlushThreshold = 0;
BOOL CVFSCacheManager::c_bFlusherRunning = FALSE;
HANDLE CVFSCacheManager::c_hFlushAllEvent = nullptr;
HANDLE CVFSCacheManager::c_hCloseFileEvent = nullptr;
HANDLE CVFSCacheManager::c_hCacheCriticalEvent = nullptr;
CVThread* CVFSCacheManager::c_pCacheFlusherThread = nullptr;

using vfs_internal::HandleLock;

namespace {

// A named event, so any code that opens this same name shares the critical signal.
const char* const kCacheCriticalEventName = "d8ae6ecc-3ef1-4812-a767-60f8886e1439";

void RemoveFrom(CPtrList& list, void* item) {
  // Removes every occurrence, so a handle listed twice is fully unlisted.
  POSITION pos;
  while ((pos = list.Find(item)) != nullptr) list.RemoveAt(pos);
}

}  // namespace

BOOL CVFSCacheManager::Subscribe() { return Subscribe(ReadVFSSettings(TRUE)); }

BOOL CVFSCacheManager::Subscribe(const VFSSettings& thresholds) {
  CAutoLock subscribers(c_clSubscriberLock, 1);
  // Only the first subscriber sets the thresholds; later ones join with the values already set.
  const bool first = c_plThreadIDs.IsEmpty();
  if (first) {
    CAutoLock handles(c_clHandleLock, 1);
    c_dwHardFlushThreshold = thresholds.dwHardCacheThreshold;
    c_dwCriticalThreshold = thresholds.dwCriticalCacheThreshold;
    c_dwSoftFlushThreshold = thresholds.dwSoftCacheThreshold;
    // A hard threshold of 0 turns caching off. The thread is not recorded and no flusher starts,
    // so the next Subscribe is again treated as the first.
    if (c_dwHardFlushThreshold == 0) return TRUE;
  }
  // The list stores pointers, so each thread id lives in its own heap cell, freed by Unsubscribe.
  auto* cell = new (std::nothrow) pthread_t(pthread_self());
  if (!cell) {
    ORVEX_LOG_E("no memo");
    return FALSE;
  }
  c_plThreadIDs.AddTail(cell);
  // Only the first subscriber starts the flusher. If that fails, its entry is taken back out so
  // the list stays empty.
  if (first && !StartFlusher()) {
    RemoveFrom(c_plThreadIDs, cell);
    delete cell;
    return FALSE;
  }
  return TRUE;
}

void CVFSCacheManager::Unsubscribe() {
  CAutoLock subscribers(c_clSubscriberLock, 1);
  const pthread_t self = pthread_self();
  for (POSITION pos = c_plThreadIDs.GetHeadPosition(); pos != nullptr;) {
    POSITION at = pos;
    auto* cell = static_cast<pthread_t*>(c_plThreadIDs.GetNext(pos));
    // Removes a single entry, so a thread that subscribed twice must unsubscribe twice.
    if (pthread_equal(*cell, self)) {
      c_plThreadIDs.RemoveAt(at);
      delete cell;
      // The last subscriber leaving stops the flusher, still under the subscriber lock so no new
      // subscriber can start one meanwhile.
      if (c_plThreadIDs.IsEmpty()) StopFlusher();
      return;
    }
  }
}

BOOL CVFSCacheManager::IsSubscribed() {
  CAutoLock subscribers(c_clSubscriberLock, 1);
  const pthread_t self = pthread_self();
  for (POSITION pos = c_plThreadIDs.GetHeadPosition(); pos != nullptr;) {
    if (pthread_equal(*static_cast<pthread_t*>(c_plThreadIDs.GetNext(pos)), self)) return TRUE;
  }
  return FALSE;
}

BOOL CVFSCacheManager::StartFlusher() {
  CAutoLock thread(c_clThreadLock, 1);
  // Flush-all and close-file are auto-reset, so each wake is consumed by one wait. Critical is
  // manual-reset and stays set until reset explicitly.
  HANDLE flushAll = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE closeFile = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE critical = CreateEvent(nullptr, TRUE, FALSE, kCacheCriticalEventName);
  auto* flusher = new (std::nothrow) CVThread();
  if (!flushAll || !closeFile || !critical || !flusher) {
    ORVEX_LOG_E("no memo");
    CloseHandle(flushAll);
    CloseHandle(closeFile);
    CloseHandle(critical);
    delete flusher;
    return FALSE;
  }
  {
    CAutoLock handles(c_clHandleLock, 1);
    c_hFlushAllEvent = flushAll;
    c_hCloseFileEvent = closeFile;
    c_hCacheCriticalEvent = critical;
    // The events are published before c_bFlusherRunning is set, so a writer that sees the flag
    // also sees valid events.
    c_bFlusherRunning = TRUE;
  }
  // The named event outlives a stopped flusher and may still be set from its time.
  ResetCriticalIfBelow();
  c_pCacheFlusherThread = flusher;
  // The stop event goes as the argument: the flusher must not wait for c_clThreadLock, which
  // StopFlusher holds while it joins.
  if (!flusher->StartThread(&CVFSCacheManager::RunCacheFlusher, flusher->GetStopEvent(), 4, "ORVEX")) {
    // The flag is cleared before the flush below, so new writes go straight to disk while the
    // leftovers are written.
    c_pCacheFlusherThread = nullptr;
    delete flusher;
    {
      CAutoLock handles(c_clHandleLock, 1);
      c_bFlusherRunning = FALSE;
    }
    Flush(TRUE);  // anything cached meanwhile
    CAutoLock handles(c_clHandleLock, 1);
    // The handles are cleared under the list lock before closing, so no caller picks up a closed
    // event.
    c_hFlushAllEvent = c_hCloseFileEvent = c_hCacheCriticalEvent = nullptr;
    CloseHandle(flushAll);
    CloseHandle(closeFile);
    CloseHandle(critical);
    return FALSE;
  }
  return TRUE;
}

void CVFSCacheManager::StopFlusher() {
  CAutoLock thread(c_clThreadLock, 1);
  {
    // From here on writers write directly and owners close their own handles.
    CAutoLock handles(c_clHandleLock, 1);
    // Cleared first so no new data is cached while the thread is being stopped and the lists
    // drained.
    c_bFlusherRunning = FALSE;
  }
  if (c_pCacheFlusherThread) {
    c_pCacheFlusherThread->StopThread();  // the flusher ends with a full flush
    delete c_pCacheFlusherThread;
    c_pCacheFlusherThread = nullptr;
  }
  Flush(TRUE);  // whatever was listed after the flusher's last pass
  HANDLE events[3];
  {
    CAutoLock handles(c_clHandleLock, 1);
    events[0] = c_hFlushAllEvent;
    events[1] = c_hCloseFileEvent;
    events[2] = c_hCacheCriticalEvent;
    c_hFlushAllEvent = c_hCloseFileEvent = c_hCacheCriticalEvent = nullptr;
  }
  // Closed outside the list lock, after every user of them has been told to stop.
  for (HANDLE e : events) CloseHandle(e);
}

HANDLE CVFSCacheManager::GetCacheCriticalEvent() {
  CAutoLock handles(c_clHandleLock, 1);
  // Null whenever no flusher is running.
  return c_hCacheCriticalEvent;
}

CVFSCacheManager::WriteResult CVFSCacheManager::WriteToCache(VFSHANDLE* h, const void* data, DWORD n) {
  CAutoLock handles(c_clHandleLock, 1);
  // NotRunning tells the caller to write the data itself; nothing is cached.
  if (!c_bFlusherRunning) return WriteResult::NotRunning;
  const DWORD size = c_dwCacheSize.load();
  // Refused at or above the hard threshold, or when adding n would overflow the 32-bit total. In
  // both cases the writer gets ERROR_NOT_ENOUGH_MEMORY.
  if (size >= c_dwHardFlushThreshold || n > 0xFFFFFFFFu - size) {
    if (size > c_dwCriticalThreshold) SetEvent(c_hCacheCriticalEvent);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WriteResult::Refused;
  }

  {
    HandleLock lock(h);
    // The chunks are all made before any byte is added, so a failed allocation leaves the
    // chain as it was (a partly cached write would be written twice when retried).
    CVFSCacheEntry** link = &h->pCacheChain;
    CVFSCacheEntry* last = nullptr;
    while (*link) {
      last = *link;
      link = &last->pNext;
    }
    // Room left in the last chunk; 0 with an empty chain.
    DWORD room = last ? kVFSCacheChunkSize - last->dwUsed : 0;
    CVFSCacheEntry* added = nullptr;
    CVFSCacheEntry** addedLink = &added;
    // Example: 65000 used in the last chunk leaves 528 of room. For n = 100000, one new chunk
    // gives 66056 and a second gives 131584, so two chunks are added.
    while (room < n) {
      auto* chunk = static_cast<CVFSCacheEntry*>(malloc(sizeof(CVFSCacheEntry)));
      if (!chunk) {
        while (added) {
          CVFSCacheEntry* next = added->pNext;
          free(added);
          added = next;
        }
        ORVEX_LOG_E("no memo");
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return WriteResult::Refused;
      }
      chunk->pNext = nullptr;
      chunk->dwUsed = 0;
      *addedLink = chunk;
      addedLink = &chunk->pNext;
      room += kVFSCacheChunkSize;
    }
    *link = added;

    const BYTE* from = static_cast<const BYTE*>(data);
    DWORD left = n;
    CVFSCacheEntry* chunk = last ? last : added;
    // Continuing the example: 528 bytes fill the old chunk, 65528 fill the first new one and 33944
    // go into the second. A full last chunk takes 0 and the loop moves on. With n = 0 nothing is
    // copied.
    while (left > 0) {
      const DWORD take = std::min(left, kVFSCacheChunkSize - chunk->dwUsed);
      memcpy(chunk->data + chunk->dwUsed, from, take);
      chunk->dwUsed += take;
      from += take;
      left -= take;
      if (left > 0) chunk = chunk->pNext;
    }
  }

  // Each handle is listed once, however many writes it has cached.
  if (!c_plCachedHandles.Find(h)) c_plCachedHandles.AddTail(h);
  // fetch_add returns the old total, so adding n gives the new one.
  const DWORD now = c_dwCacheSize.fetch_add(n) + n;
  // Crossing the soft threshold wakes the flusher for a full pass; the auto-reset event collapses
  // repeated signals into one wake.
  if (now >= c_dwSoftFlushThreshold) SetEvent(c_hFlushAllEvent);
  if (now > c_dwCriticalThreshold) SetEvent(c_hCacheCriticalEvent);
  return WriteResult::Cached;
}

BOOL CVFSCacheManager::QueueForClose(VFSHANDLE* h) {
  CAutoLock handles(c_clHandleLock, 1);
  // FALSE (nothing cached, or no flusher) tells the owner to close the handle itself.
  if (!c_bFlusherRunning || !h->dwCached) return FALSE;
  {
    HandleLock lock(h);
    if (!h->pCacheChain) return FALSE;
  }
  // Moved off the cached list so a full pass no longer writes it; the close pass writes and closes
  // it together.
  RemoveFrom(c_plCachedHandles, h);
  if (!c_plHandlesToClose.Find(h)) c_plHandlesToClose.AddTail(h);
  SetEvent(c_hCloseFileEvent);
  return TRUE;
}

void CVFSCacheManager::Forget(VFSHANDLE* h) {
  // Unlists the handle from both lists so no later pass reaches it.
  CAutoLock handles(c_clHandleLock, 1);
  RemoveFrom(c_plCachedHandles, h);
  RemoveFrom(c_plHandlesToClose, h);
}

BOOL CVFSCacheManager::WriteToDisk(VFSHANDLE* h, BOOL close) {
  BOOL ok;
  {
    HandleLock lock(h);
    // The chain is written under the handle's lock, and the close happens after that lock is
    // released.
    ok = vfs_internal::WriteChainLocked(h);
  }
  if (close && !vfs_internal::CloseNow(h)) ok = FALSE;
  ResetCriticalIfBelow();
  return ok;
}

void CVFSCacheManager::Flush(BOOL all) {
  if (all) {
    for (;;) {
      VFSHANDLE* h;
      {
        CAutoLock handles(c_clHandleLock, 1);
        // One handle per turn, taken off the list under the list lock. Writers can keep caching
        // and listing handles while the disk write runs.
        if (c_plCachedHandles.IsEmpty()) break;
        h = static_cast<VFSHANDLE*>(c_plCachedHandles.RemoveHead());
        // Locked before the list lock goes: an owner closing h now waits for this pass.
        pthread_mutex_lock(&h->lock.mutex);
      }
      // The write result is not checked here. A handle whose write fails is not put back on the
      // list by this loop.
      vfs_internal::WriteChainLocked(h);
      pthread_mutex_unlock(&h->lock.mutex);
      // Checked after each handle, so the critical event clears as soon as enough has been
      // written.
      ResetCriticalIfBelow();
    }
  }
  // The close list is drained in every pass, full or not.
  for (;;) {
    VFSHANDLE* h;
    {
      CAutoLock handles(c_clHandleLock, 1);
      if (c_plHandlesToClose.IsEmpty()) break;
      h = static_cast<VFSHANDLE*>(c_plHandlesToClose.RemoveHead());
    }
    // Its owner has let go of it: this thread is the only one left to use it.
    WriteToDisk(h, TRUE);
  }
}

void CVFSCacheManager::ResetCriticalIfBelow() {
  CAutoLock handles(c_clHandleLock, 1);
  // Reset only while the total is at or below the critical threshold. With the flusher stopped the
  // event is left alone.
  if (c_bFlusherRunning && c_hCacheCriticalEvent && c_dwCacheSize.load() <= c_dwCriticalThreshold)
    ResetEvent(c_hCacheCriticalEvent);
}

unsigned int CVFSCacheManager::RunCacheFlusher(void* stopEvent) {
  HANDLE waits[3];
  // The stop event is slot 0. Any result other than the two flush events ends the loop.
  waits[0] = stopEvent;
  {
    CAutoLock handles(c_clHandleLock, 1);
    // The event handles are read once at start. StopFlusher closes them only after this thread has
    // been joined.
    waits[1] = c_hFlushAllEvent;
    waits[2] = c_hCloseFileEvent;
  }
  for (;;) {
    const DWORD r = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0 + 1) {
      // Flush-all event: writes every cached handle, then the queued closes.
      Flush(TRUE);
    } else if (r == WAIT_OBJECT_0 + 2) {
      // Close-file event: only the queued closes are handled.
      Flush(FALSE);
    } else {
      if (r != WAIT_OBJECT_0) ORVEX_LOG_E("cache flusher: wait failed");
      break;
    }
  }
  // One last full pass after the stop, so nothing cached before it is left unwritten.
  Flush(TRUE);
  CAutoLock servers(c_clAvailableServersLock, 1);
  // Empties the socket and server lists under their own lock as the flusher ends.
  c_plSockets.RemoveAll();
  c_plAvailableServers.RemoveAll();
  return 0;
}
