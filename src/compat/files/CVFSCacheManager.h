// The write-behind cache of the VFS layer, shared by the threads that subscribe to it
// (VFSInitialize(1)). Handles created by a subscribed thread append their writes to a chain of
// chunks; a flusher thread writes the chains to disk when the cache reaches its soft
// threshold and writes and closes the handles their owners closed. With a hard threshold of
// 0 (the default) the cache stays off and nothing is ever cached.
//
// Locks, always taken in this order: c_clSubscriberLock, c_clThreadLock, c_clHandleLock, a
// handle's own lock. The flusher never takes the first two, and no thread that holds a
// handle's lock takes c_clHandleLock.
#pragma once

#include <atomic>
#include <pthread.h>

#include "compat/threads/CClassLocker.h"
#include "compat/collections/CPtrList.h"
#include "compat/files/ReadVFSSettings.h"
#include "compat/files/VFSHANDLE.h"
#include "compat/system/Win32Types.h"

class CVThread;

class CVFSCacheManager {
 public:
  enum class WriteResult { Cached, NotRunning, Refused };

  // Subscribes the calling thread with the thresholds of the registry.
  static BOOL Subscribe();
  // The same with given thresholds (the first subscriber's stand). The thread is listed only
  // when the hard threshold is not 0; the first listed thread starts the flusher.
  static BOOL Subscribe(const VFSSettings& thresholds);
  // Removes the calling thread once; when the last leaves, the flusher is stopped after
  // writing everything, and the events are closed. Nothing for a thread never subscribed.
  static void Unsubscribe();
  // The calling thread is subscribed (its new handles are cached).
  static BOOL IsSubscribed();

  // Appends n bytes to h's chain. NotRunning: no flusher, the caller writes directly (after
  // draining h's chain). Refused: the cache is at its hard threshold (last error 8).
  static WriteResult WriteToCache(VFSHANDLE* h, const void* data, DWORD n);
  // Hands a closed handle with cached data to the flusher: TRUE when it took it.
  static BOOL QueueForClose(VFSHANDLE* h);
  // Takes h off both lists before it is freed.
  static void Forget(VFSHANDLE* h);
  // Writes h's chain; with close set, closes and frees h afterwards.
  static BOOL WriteToDisk(VFSHANDLE* h, BOOL close);
  // With all set, writes every cached handle's data; then writes and closes every handle
  // queued for closing.
  static void Flush(BOOL all);
  // The flusher's body; the argument is its stop event.
  static unsigned int RunCacheFlusher(void* stopEvent);

  // Bytes cached in all; the manual-reset event set while the cache is above its critical
  // threshold (null while the flusher is not running).
  static DWORD GetCacheSize() { return c_dwCacheSize.load(); }
  // Written (or dropped) chunks leave the cache's count.
  static void ReleaseCachedBytes(DWORD n) { c_dwCacheSize.fetch_sub(n); }
  static HANDLE GetCacheCriticalEvent();

  static CClassLocker c_clSubscriberLock;
  static CClassLocker c_clHandleLock;
  static CClassLocker c_clAvailableServersLock;
  static CClassLocker c_clThreadLock;

 private:
  static BOOL StartFlusher();
  static void StopFlusher();
  static void ResetCriticalIfBelow();

  // Lists live as long as the process (threads may still use them while statics are destroyed).
  static CPtrList& c_plThreadIDs;       // pthread_t cells of subscribed threads
  static CPtrList& c_plCachedHandles;   // handles with data in the cache
  static CPtrList& c_plHandlesToClose;  // closed by their owners, to write and close
  static CPtrList& c_plSockets;         // remote service: always empty here
  static CPtrList& c_plAvailableServers;

  static std::atomic<DWORD> c_dwCacheSize;
  static DWORD c_dwHardFlushThreshold;  // guarded by c_clHandleLock
  static DWORD c_dwCriticalThreshold;
  static DWORD c_dwSoftFlushThreshold;
  static BOOL c_bFlusherRunning;  // guarded by c_clHandleLock
  static HANDLE c_hFlushAllEvent;
  static HANDLE c_hCloseFileEvent;
  static HANDLE c_hCacheCriticalEvent;
  static CVThread* c_pCacheFlusherThread;  // guarded by c_clThreadLock
};
