// The handle of the VFS file functions: a file (or find) handle of the layer with its name,
// an optional 64 KiB write-staging buffer and the chain of data waiting in the write-behind
// cache.
#pragma once

#include "compat/files/CVFSCacheEntry.h"
#include "compat/threads/CriticalSection.h"
#include "compat/system/Win32Types.h"

constexpr DWORD VFSHANDLE_MAGIC = 0x2D53A847u;
constexpr size_t kVFSFileNameSize = 4096;
constexpr DWORD kVFSStagingSize = 65536;
// Attribute bit 0 with write access asks VFSCreateFile for a staging buffer.
constexpr DWORD VFS_ATTRIBUTE_STAGED = 0x1u;

struct VFSHANDLE {
  HANDLE hFile;    // file or find record; null when the OS file is not open
  long lRemote;    // the "remote" argument of the create, kept
  int64_t nOpenCount;
  char szFileName[kVFSFileNameSize];
  CVFSCacheEntry* pCacheChain;  // guarded by lock
  BYTE* pStaging;               // kVFSStagingSize bytes, or null
  DWORD dwStagedBytes;
  DWORD dwCached;      // writes go to the write-behind cache
  DWORD dwWriteError;  // a cached write failed on its way to disk (set and read atomically)
  DWORD dwMagic;
  _CRITICAL_SECTION lock;  // recursive; guards the cache chain
};

// Internal to the VFS files.
namespace vfs_internal {

// Holds a handle's own lock for a scope.
class HandleLock {
 public:
  explicit HandleLock(VFSHANDLE* h) : m_h(h) { pthread_mutex_lock(&m_h->lock.mutex); }
  ~HandleLock() { pthread_mutex_unlock(&m_h->lock.mutex); }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;

 private:
  VFSHANDLE* m_h;
};

// A handle with the VFS magic; logs "bad handle" and sets 6 otherwise.
bool IsLive(const VFSHANDLE* h);
// Writes the cache chain, with h's lock held by the caller; FALSE (and the write-error flag)
// when a chunk could not be written. Chunks are freed either way.
BOOL WriteChainLocked(VFSHANDLE* h);
// Writes the cache chain and any staged bytes (exactly, no padding) so that the file holds
// everything written so far: done before the handle is positioned, read or measured.
BOOL SettleWrites(VFSHANDLE* h);
// Writes what is left, closes the OS file and frees the handle, without the flusher.
BOOL CloseNow(VFSHANDLE* h);

}  // namespace vfs_internal
