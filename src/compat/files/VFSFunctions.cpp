/*
 * Wraps the file and find calls in VFSHANDLE records that carry the OS handle, the name, a lock,
 * an optional staging buffer and a chain of cached write entries. A write goes to the cache
 * manager when the handle was opened while it was subscribed; otherwise it goes straight through,
 * and with staging it is gathered into whole blocks first. Before a read, seek, size query, flush
 * or truncation, SettleWrites writes out the chain and the staged bytes, so the OS file holds
 * every accepted byte in order. Closing writes everything out, pads the last staged block, closes
 * the OS handle and frees the record when its count reaches zero. The path calls pass straight to
 * the file layer; the remote and socket arguments are ignored.
 */
#include "compat/files/VFSFunctions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "compat/files/TempFiles.h"
#include "compat/files/CRmDir.h"
#include "compat/files/CVFSCacheManager.h"
#include "compat/system/Logger.h"
#include "compat/files/ReadVFSSettings.h"

using vfs_internal::HandleLock;

namespace {

constexpr mode_t kVFSDirectoryMode = 0760;
// Closing pads the final staged block to a multiple of this: 100 staged bytes are written as 4096.
constexpr DWORD kStagingPadUnit = 4096;
// Largest seek distance and file size this layer accepts (2^31-1); larger ones are refused.
constexpr LONGLONG kVFSMaxPosition = 0x7FFFFFFF;

bool IsDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A new directory gets the layer's mode exactly, whatever the process umask; an existing one
// is left as it is.
void MakeDirectory(const char* dir) {
  if (mkdir(dir, kVFSDirectoryMode) == 0) chmod(dir, kVFSDirectoryMode);
}

// mkdir -p with the layer's directory mode; true when the directory exists afterwards.
bool MakeNestedDirectory(const char* path) {
  std::string dir(path);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return false;
  // Starting at 1 skips the root slash of an absolute path; each later slash is cut to NUL in
  // turn, so for "/x/y/z" first "/x", then "/x/y", then the full path is made.
  for (size_t i = 1; i < dir.size(); ++i) {
    if (dir[i] != '/') continue;
    dir[i] = '\0';
    MakeDirectory(dir.c_str());  // an existing one is fine
    dir[i] = '/';
  }
  MakeDirectory(dir.c_str());
  // Success is judged by the result, not by mkdir, so a directory made by another process counts,
  // and a file in the way fails.
  return IsDirectory(dir.c_str());
}

VFSHANDLE* NewVFSHandle(long remote) {
  // Value-initialised, so the count, staging pointer, chain and error flag start at zero or null.
  auto* h = new (std::nothrow) VFSHANDLE{};
  if (!h) {
    ORVEX_LOG_E("no memo");
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The magic marks the record live for IsLive; FreeVFSHandle clears it first.
  h->dwMagic = VFSHANDLE_MAGIC;
  h->lRemote = remote;
  InitializeCriticalSection(&h->lock);
  return h;
}

// Writes nothing: chained entries and staged bytes are dropped, so callers whose data must survive
// write them out first, as CloseNow does.
void FreeVFSHandle(VFSHANDLE* h) {
  h->dwMagic = 0;
  while (CVFSCacheEntry* e = h->pCacheChain) {
    h->pCacheChain = e->pNext;
    free(e);
  }
  free(h->pStaging);
  pthread_mutex_destroy(&h->lock.mutex);
  pthread_mutexattr_destroy(&h->lock.attr);
  delete h;
}

// Gives h the file or find handle just opened. Without one h is freed (the last error of
// the open kept) and the result is null.
VFSHANDLE* TakeOpened(VFSHANDLE* h, HANDLE opened) {
  if (!opened) {
    const DWORD error = GetLastError();
    FreeVFSHandle(h);
    SetLastError(error);
    return nullptr;
  }
  h->hFile = opened;
  // One open reference; CloseNow frees the record when the count falls to zero.
  h->nOpenCount = 1;
  return h;
}

// The name must fit in kVFSFileNameSize with its NUL; a name of exactly kVFSFileNameSize
// characters is refused with 206 rather than cut.
bool CopyName(char* target, const char* name) {
  const size_t n = strlen(name);
  if (n >= kVFSFileNameSize) {
    ORVEX_LOG_E("file name too long (%zu characters): %.128s...", n, name);
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  memcpy(target, name, n + 1);
  return true;
}

// Writes len bytes of the staging buffer at the current position. A partly written block is
// taken back (the position returns), so that writing it again leaves no doubled bytes.
bool WriteStagedBytes(VFSHANDLE* h, DWORD len) {
  DWORD written = 0;
  if (WriteFile(h->hFile, h->pStaging, len, &written, nullptr)) return true;
  const DWORD error = GetLastError();
  // Seeks back by the bytes that did land, e.g. 1000 of a 4096-byte block, so the next attempt
  // rewrites the whole block from its start.
  if (written > 0) SetFilePointer(h->hFile, -(long)written, nullptr, FILE_CURRENT);
  SetLastError(error);
  return false;
}

// Writes the staged bytes; with pad set, rounded up to a multiple of 4096 with zeros, unless
// the zeros would overwrite data already in the file.
bool FlushStaging(VFSHANDLE* h, bool pad) {
  // Nothing staged, or no staging buffer, counts as success.
  if (!h->pStaging || h->dwStagedBytes == 0) return true;
  DWORD len = h->dwStagedBytes;
  if (pad) {
    // Rounding up: 5000 staged bytes become 8192, and 4096 stays 4096.
    const DWORD padded = (len + kStagingPadUnit - 1) / kStagingPadUnit * kStagingPadUnit;
    const int fd = FileDescriptorOf(h->hFile);
    struct stat st;
    const off_t pos = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
    // Pads only when the file ends at or before the end of the staged bytes; when the position or
    // size cannot be read, no padding is done.
    if (pos >= 0 && fstat(fd, &st) == 0 && st.st_size <= pos + (off_t)len) len = padded;
  }
  if (!WriteStagedBytes(h, len)) return false;
  // Zeroed after each write, so the padding of a later partial block is zeros.
  memset(h->pStaging, 0, kVFSStagingSize);
  h->dwStagedBytes = 0;
  return true;
}

// Looks up the record behind h's file handle; a missing record or a closed descriptor sets 6.
HandleRecord* FileRecordOf(VFSHANDLE* h) {
  HandleRecord* r = HandleOf(h->hFile, HANDLE_FILE);
  if (!r || r->file.fd < 0) {
    ORVEX_LOG_E("bad fd");
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return r;
}

// A live handle with an open OS file.
bool HasFile(VFSHANDLE* h) {
  if (!vfs_internal::IsLive(h)) return false;
  // hFile is null once CloseNow has run on a record that is still referenced.
  if (!h->hFile) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

}  // namespace

namespace vfs_internal {

bool IsLive(const VFSHANDLE* h) {
  // Null, or a record whose magic was never set or was cleared by FreeVFSHandle, fails with
  // invalid handle.
  if (!h || h->dwMagic != VFSHANDLE_MAGIC) {
    ORVEX_LOG_E("bad handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

// The caller holds h's lock. Empties the chain in order, writing each entry's used bytes directly
// and freeing it; the manager's byte count drops for every entry, written or discarded. Returns
// FALSE when a write fails now or failed earlier.
BOOL WriteChainLocked(VFSHANDLE* h) {
  // After a lost chunk nothing more is written: it would land in the lost bytes' place.
  BOOL ok = __atomic_load_n(&h->dwWriteError, __ATOMIC_ACQUIRE) ? FALSE : TRUE;
  while (CVFSCacheEntry* e = h->pCacheChain) {
    if (e->dwUsed > 0 && ok) {
      DWORD written = 0;
      if (!VFSWriteFileDirect(h, e->data, e->dwUsed, &written, nullptr)) {
        ORVEX_LOG_E("cached data lost for %s", h->szFileName);
        __atomic_store_n(&h->dwWriteError, 1u, __ATOMIC_RELEASE);  // read by the owner without the lock
        ok = FALSE;
      }
    }
    h->pCacheChain = e->pNext;
    CVFSCacheManager::ReleaseCachedBytes(e->dwUsed);
    free(e);
  }
  return ok;
}

// A failed chain sets 29, the write fault code; staged bytes follow the chain, so the file keeps
// the bytes in the order they were accepted.
BOOL SettleWrites(VFSHANDLE* h) {
  HandleLock lock(h);
  if (h->pCacheChain && !WriteChainLocked(h)) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  // No padding here: the handle stays open, and later writes continue right after these bytes.
  if (h->hFile && !FlushStaging(h, false)) return FALSE;
  return TRUE;
}

// Takes h out of the cache manager first, so no flusher touches it, then under the lock writes the
// chain and the padded staging and closes the OS handle. The record is freed only after the lock
// is released, because the lock lives inside it.
BOOL CloseNow(VFSHANDLE* h) {
  CVFSCacheManager::Forget(h);
  BOOL ok = TRUE;
  bool release;
  {
    HandleLock lock(h);
    if (h->pCacheChain && !WriteChainLocked(h)) ok = FALSE;
    if (h->hFile) {
      if (!FlushStaging(h, true)) {
        ORVEX_LOG_E("staged data lost for %s", h->szFileName);
        ok = FALSE;
      }
      // A record holds either a find handle from VFSFindFirstFile or a file, and each kind needs
      // its own close.
      if (HandleOf(h->hFile, HANDLE_FIND))
        FindClose(h->hFile);
      else
        CloseHandle(h->hFile);
      h->hFile = nullptr;
    }
    // A write lost earlier, even one lost by a flusher, makes the close fail as well.
    if (h->dwWriteError) ok = FALSE;
    release = --h->nOpenCount <= 0;
  }
  if (release) FreeVFSHandle(h);
  // Every failure is reported as write fault (29), whatever its cause.
  if (!ok) SetLastError(ERROR_WRITE_FAULT);
  return ok;
}

}  // namespace vfs_internal

BOOL VFSInitialize(int subscribe) {
  // Read as the system always has; nothing here uses them on this platform.
  (void)ReadVFSSettings(FALSE);
  // With subscribe set, the result is the cache manager's subscription; handles opened after it
  // cache their writes.
  if (subscribe) return CVFSCacheManager::Subscribe();
  return TRUE;
}

void VFSUninitialize() { CVFSCacheManager::Unsubscribe(); }

// Builds a record, copies the name, makes the file's directory when needed, sets up staging and
// opens through CreateFile; on any failure the record is freed and null returns with the last
// error set. remote is only stored.
VFSHANDLE* VFSCreateFile(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                         DWORD disposition, DWORD attributes, void* templateFile, long remote, CSimpleSocket**) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  VFSHANDLE* h = NewVFSHandle(remote);
  if (!h) return nullptr;
  if (security) ORVEX_LOG_E("lpSecurityAttributes is not supported");
  if (!CopyName(h->szFileName, name)) {
    FreeVFSHandle(h);
    return nullptr;
  }

  // Only a disposition that may create the file makes its directory: opening an existing
  // file must leave the file system as it is.
  const bool creates = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  const char* slash = strrchr(h->szFileName, '/');
  // The slash > start test skips a name whose only slash is the leading one, such as "/f", whose
  // directory is the root.
  if (creates && slash && slash > h->szFileName) {
    const std::string dir(h->szFileName, (size_t)(slash - h->szFileName));
    // A failure here is not reported; the open that follows fails instead.
    if (!IsDirectory(dir.c_str())) MakeNestedDirectory(dir.c_str());
  }

  // Staging applies only to opens with write access, and the flag is cleared before CreateFile
  // sees the attributes.
  if ((access & GENERIC_WRITE) && (attributes & VFS_ATTRIBUTE_STAGED)) {
    attributes &= ~VFS_ATTRIBUTE_STAGED;
    h->pStaging = static_cast<BYTE*>(calloc(1, kVFSStagingSize));
    if (!h->pStaging) ORVEX_LOG_E("no memo");  // writes go straight to the file instead
  }

  if (!TakeOpened(h, CreateFile(h->szFileName, access, share, security, disposition, attributes, templateFile)))
    return nullptr;
  // Writes go through the cache only if the manager was subscribed when the file was opened.
  if (CVFSCacheManager::IsSubscribed()) h->dwCached = 1;
  return h;
}

// Null is a successful no-op. When the cache manager takes over the close, TRUE returns at once
// and the close's own result is not reported here.
BOOL VFSCloseHandle(VFSHANDLE* h, CSimpleSocket**) {
  if (!h) return TRUE;
  if (!vfs_internal::IsLive(h)) return FALSE;
  if (CVFSCacheManager::QueueForClose(h)) return TRUE;
  return vfs_internal::CloseNow(h);
}

BOOL VFSReadFile(VFSHANDLE* h, void* buffer, DWORD n, DWORD* read, OVERLAPPED* overlapped, long, CSimpleSocket**) {
  // *read is zeroed first, so every failure path reports 0 bytes.
  if (read) *read = 0;
  if (!vfs_internal::IsLive(h)) return FALSE;
  // Pending writes are settled first so the read sees them. A record without a file is read by
  // name, from the start, through a one-time read-only open; its last error is kept across the
  // close.
  if (h->hFile) {
    if (!vfs_internal::SettleWrites(h)) return FALSE;
    return ReadFile(h->hFile, buffer, n, read, overlapped);
  }
  HANDLE once = CreateFile(h->szFileName, GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!once) return FALSE;
  const BOOL ok = ReadFile(once, buffer, n, read, overlapped);
  const DWORD error = GetLastError();
  CloseHandle(once);
  SetLastError(error);
  return ok;
}

// Seeks, then reads. Without an open file, a temporary VFS handle is opened by name, positioned,
// read and closed, so that position does not persist.
BOOL VFSReadFileEx(VFSHANDLE* h, LARGE_INTEGER offset, LARGE_INTEGER* newPosition, DWORD method, void* buffer,
                   DWORD n, DWORD* read, OVERLAPPED* overlapped, long remote, CSimpleSocket** socket) {
  if (read) *read = 0;
  if (!vfs_internal::IsLive(h)) return FALSE;
  if (h->hFile) {
    if (!VFSSetFilePointerEx(h, offset, newPosition, method, remote, socket)) return FALSE;
    return VFSReadFile(h, buffer, n, read, overlapped, remote, socket);
  }
  VFSHANDLE* once = VFSCreateFile(h->szFileName, GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr, remote, socket);
  if (!once) return FALSE;
  const BOOL ok = VFSSetFilePointerEx(once, offset, newPosition, method, remote, socket) &&
                  VFSReadFile(once, buffer, n, read, overlapped, remote, socket);
  const DWORD error = GetLastError();
  VFSCloseHandle(once, socket);
  SetLastError(error);
  return ok;
}

// Only the 32-bit form of SetFilePointer is used, so a resulting position above 0xFFFFFFFF fails
// with 132; a distance above 2^31-1 is refused beforehand with 87.
BOOL VFSSetFilePointerEx(VFSHANDLE* h, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method, long,
                         CSimpleSocket**) {
  if (!HasFile(h)) return FALSE;
  if (distance.QuadPart > kVFSMaxPosition) {
    ORVEX_LOG_E("exceeds 2GBytes");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Settling first makes the seek count from the end of all written bytes: after 6000 cached
  // bytes, FILE_CURRENT 0 reports 6000 past the old position.
  if (!vfs_internal::SettleWrites(h)) return FALSE;
  const DWORD pos = SetFilePointer(h->hFile, (long)distance.QuadPart, nullptr, method);
  // 0xFFFFFFFF is also a valid low half; SetFilePointer zeroes the last error on success, so a
  // non-zero last error marks failure.
  if (pos == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return FALSE;
  if (newPosition) newPosition->QuadPart = pos;
  return TRUE;
}

// Measures by seeking the raw descriptor to its end and back, after settling writes so cached and
// staged bytes count.
BOOL VFSGetFileSizeEx(VFSHANDLE* h, LARGE_INTEGER* size, long, CSimpleSocket**) {
  if (!HasFile(h)) return FALSE;
  if (!vfs_internal::SettleWrites(h)) return FALSE;
  HandleRecord* r = FileRecordOf(h);
  if (!r) return FALSE;
  const int fd = r->file.fd;
  const off_t current = lseek(fd, 0, SEEK_CUR);
  const off_t end = current >= 0 ? lseek(fd, 0, SEEK_END) : -1;
  // The position is restored before the end is checked, so the position stays put even when the
  // end seek fails.
  if (current >= 0 && lseek(fd, current, SEEK_SET) < 0) {
    ORVEX_LOG_E("lseek fail");
    SetWinErrorFromPosix(ERROR_SEEK_ON_DEVICE, FALSE);
    return FALSE;
  }
  if (end < 0) {
    ORVEX_LOG_E("lseek fail");
    SetWinErrorFromPosix(ERROR_SEEK_ON_DEVICE, FALSE);
    return FALSE;
  }
  // Sizes above 2^31-1 fail with 223 (file too large).
  if (end > kVFSMaxPosition) {
    ORVEX_LOG_E("lseek fail");
    SetLastError(ERROR_FILE_TOO_LARGE);
    return FALSE;
  }
  if (size) size->QuadPart = end;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Sizes are capped at 2^31-1, so *high is always 0 on success; failure returns 0xFFFFFFFF and
// leaves *high untouched.
DWORD VFSGetFileSize(VFSHANDLE* h, DWORD* high, long remote, CSimpleSocket** socket) {
  LARGE_INTEGER size;
  if (!VFSGetFileSizeEx(h, &size, remote, socket)) return INVALID_FILE_SIZE;
  if (high) *high = (DWORD)size.u.HighPart;
  return size.u.LowPart;
}

// An uncached handle writes directly. A cached one refuses everything after an earlier lost write,
// then hands the bytes to the manager: Cached counts all n as written, Refused fails with the
// manager's error, and NotRunning writes the chain and then these bytes directly under the lock.
BOOL VFSWriteFile(VFSHANDLE* h, const void* buffer, DWORD n, DWORD* written, OVERLAPPED* overlapped, long remote,
                  CSimpleSocket** socket) {
  if (written) *written = 0;
  if (!HasFile(h)) return FALSE;
  if (!h->dwCached) return VFSWriteFileDirect(h, buffer, n, written, overlapped, remote, socket);
  if (__atomic_load_n(&h->dwWriteError, __ATOMIC_ACQUIRE)) {
    // Data written earlier was lost on its way to disk: nothing written now could land right.
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  if (n == 0) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  // Checked after n == 0, so a null buffer with no bytes still succeeds.
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  switch (CVFSCacheManager::WriteToCache(h, buffer, n)) {
    case CVFSCacheManager::WriteResult::Cached:
      if (written) *written = n;
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    case CVFSCacheManager::WriteResult::Refused:
      return FALSE;
    case CVFSCacheManager::WriteResult::NotRunning:
      break;
  }
  // No flusher: what the cache still holds goes first, then these bytes.
  HandleLock lock(h);
  if (h->pCacheChain && !vfs_internal::WriteChainLocked(h)) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return VFSWriteFileDirect(h, buffer, n, written, overlapped, remote, socket);
}

// Without staging, this is a single WriteFile. With staging, bytes fill the buffer and each full
// buffer is written at once; a shorter tail stays staged until a later write, a settle or the
// close. Example: with room for 10 more bytes, a 30-byte write fills the buffer, it is written,
// and 20 bytes remain staged.
BOOL VFSWriteFileDirect(VFSHANDLE* h, const void* buffer, DWORD n, DWORD* written, OVERLAPPED* overlapped, long,
                        CSimpleSocket**) {
  if (written) *written = 0;
  if (!HasFile(h)) return FALSE;
  if (!h->pStaging) return WriteFile(h->hFile, buffer, n, written, overlapped);
  if (n > 0 && !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  HandleLock lock(h);
  const BYTE* from = static_cast<const BYTE*>(buffer);
  DWORD done = 0;
  while (done < n) {
    // take never exceeds the free room, so the buffer cannot overflow.
    const DWORD take = std::min(n - done, kVFSStagingSize - h->dwStagedBytes);
    memcpy(h->pStaging + h->dwStagedBytes, from + done, take);
    h->dwStagedBytes += take;
    if (h->dwStagedBytes == kVFSStagingSize) {
      if (!WriteStagedBytes(h, kVFSStagingSize)) {
        // This call's bytes leave the buffer again; those of earlier blocks are in the file.
        h->dwStagedBytes -= take;
        memset(h->pStaging + h->dwStagedBytes, 0, take);
        if (written) *written = done;
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
      }
      memset(h->pStaging, 0, kVFSStagingSize);
      h->dwStagedBytes = 0;
    }
    done += take;
  }
  if (written) *written = n;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The pattern becomes the record's name; the find handle becomes hFile, and CloseNow closes it
// with FindClose.
VFSHANDLE* VFSFindFirstFile(const char* pattern, WIN32_FIND_DATA* data, long remote, CSimpleSocket**) {
  if (!pattern) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  VFSHANDLE* h = NewVFSHandle(remote);
  if (!h) return nullptr;
  if (!CopyName(h->szFileName, pattern)) {
    FreeVFSHandle(h);
    return nullptr;
  }
  return TakeOpened(h, FindFirstFile(pattern, data));
}

BOOL VFSFindNextFile(VFSHANDLE* h, WIN32_FIND_DATA* data, long, CSimpleSocket**) {
  if (!HasFile(h)) return FALSE;
  return FindNextFile(h->hFile, data);
}

// Unlike VFSCloseHandle, this never offers the record to the cache manager's close queue.
BOOL VFSFindClose(VFSHANDLE* h, long, CSimpleSocket**) {
  if (!vfs_internal::IsLive(h)) return FALSE;
  return vfs_internal::CloseNow(h);
}

BOOL VFSCopyFile(const char* from, const char* to, BOOL failIfExists, long, CSimpleSocket**) {
  return CopyFile(from, to, failIfExists);
}

BOOL VFSDeleteFile(const char* path, long, CSimpleSocket**) { return DeleteFile(path); }

BOOL VFSMoveFile(const char* from, const char* to, long, CSimpleSocket**) { return MoveFile(from, to); }

DWORD VFSGetFileAttributes(const char* path, long, CSimpleSocket**) { return GetFileAttributes(path); }

BOOL VFSSetFileAttributes(const char* path, DWORD attributes, long, CSimpleSocket**) {
  return SetFileAttributes(path, attributes);
}

BOOL VFSGetDiskFreeSpaceEx(const char* path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                           ULARGE_INTEGER* totalFree, long, CSimpleSocket**) {
  return GetDiskFreeSpaceEx(path, freeToCaller, total, totalFree);
}

// Staged bytes are written, unpadded, before syncfs, so they are part of the flush.
BOOL VFSFlushFileBuffers(VFSHANDLE* h, long, CSimpleSocket**) {
  if (!HasFile(h)) return FALSE;
  if (!vfs_internal::SettleWrites(h)) return FALSE;
  return FlushFileBuffers(h->hFile);
}

BOOL VFSSetEndOfFile(VFSHANDLE* h, long, CSimpleSocket**) {
  if (!HasFile(h)) return FALSE;
  // Settling writes pending bytes and moves the position past them, so the end is set after all
  // accepted data.
  if (!vfs_internal::SettleWrites(h)) return FALSE;
  return SetEndOfFile(h->hFile);
}

BOOL VFSLockFile(VFSHANDLE* h, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh, long,
                 CSimpleSocket**) {
  // The lock calls are stubs that fail with 120, so only the magic is checked here.
  return LockFile(h && h->dwMagic == VFSHANDLE_MAGIC ? h->hFile : nullptr, offsetLow, offsetHigh, lengthLow,
                  lengthHigh);
}

BOOL VFSUnlockFile(VFSHANDLE* h, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh, long,
                   CSimpleSocket**) {
  return UnlockFile(h && h->dwMagic == VFSHANDLE_MAGIC ? h->hFile : nullptr, offsetLow, offsetHigh, lengthLow,
                    lengthHigh);
}

BOOL VFSGetFileTime(VFSHANDLE* h, FILETIME* creation, FILETIME* access, FILETIME* write, long, CSimpleSocket**) {
  if (!HasFile(h)) return FALSE;
  // Times come from fstat, so bytes still cached or staged do not change them.
  return GetFileTime(h->hFile, creation, access, write);
}

DWORD VFSGetTempPath(DWORD size, char* buffer, long, CSimpleSocket**) { return GetTempPath(size, buffer); }

UINT VFSGetTempFileName(const char* directory, const char* prefix, UINT number, char* buffer, long,
                        CSimpleSocket**) {
  return GetTempFileName(directory, prefix, number, buffer);
}

BOOL VFSFileExists(const char* path, WIN32_FIND_DATA* data, long, CSimpleSocket**) {
  struct stat st;
  // Any path stat can examine, a directory included, counts as existing.
  if (!path || stat(path, &st) != 0) return FALSE;
  if (data) directory_search::FillFindData(path, data, false);
  return TRUE;
}

BOOL VFSDirExists(const char* path) {
  if (!path) return FALSE;
  // Opening the directory tests both existence and read permission; a missing path stays silent,
  // while other errors, such as a regular file's ENOTDIR, are logged.
  DIR* dir = opendir(path);
  if (!dir) {
    if (errno != ENOENT) ORVEX_LOG_E("opendir: error %s\n", strerror(errno));
    return FALSE;
  }
  closedir(dir);
  return TRUE;
}

BOOL VFSCreateNestedDirectory(const char* path, SECURITY_ATTRIBUTES* security) {
  if (security) ORVEX_LOG_W("lpSecurityAttributes ignored");
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A path of kVFSFileNameSize characters or more fails with 206; a directory that cannot be made,
  // or a non-directory in the way, gives 3 (path not found).
  if (strlen(path) >= kVFSFileNameSize) {
    ORVEX_LOG_E("directory name too long: %.128s...", path);
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  if (MakeNestedDirectory(path)) return TRUE;
  SetLastError(ERROR_PATH_NOT_FOUND);
  return FALSE;
}

BOOL VFSCreateDirectory(const char* path, SECURITY_ATTRIBUTES* security) {
  // A plain create also makes missing parents and succeeds on an existing directory, where
  // CreateDirectory would set 183.
  return VFSCreateNestedDirectory(path, security);
}

// Stubs: no mount points are reported, and subscription reports success without doing anything.
int VFSGetMountPoints(CStringArray*) {
  LogOutputLevel(2, __FILE__, __LINE__, __func__, "VFSGetMountPoints not implemented");
  return 0;
}

int VFSGetMountPointFromFileName(const char*, char* mountPoint) {
  LogOutputLevel(2, __FILE__, __LINE__, __func__, "VFSGetMountPointFromFileName not implemented");
  if (mountPoint) *mountPoint = '\0';
  return 0;
}

BOOL VFSSubscribeForMountPoint(const char*) {
  ORVEX_LOG_W("VFSSubscribeForMountPoint not implemented");
  return TRUE;
}

// Returns a strdup copy of name, unchanged, for the caller to free; for a "||host/..." name, the
// part up to the first '/' goes into host, or host is emptied when that part has kVFSFileNameSize
// characters or more. E.g. "||cam1/a.dat" gives host "cam1".
char* VFSGetNormalizedFileName(const char* name, char* host) {
  if (!name) return nullptr;
  if (host && name[0] == '|' && name[1] == '|') {
    const char* from = name + 2;
    const size_t n = strcspn(from, "/");
    if (n >= kVFSFileNameSize) {
      ORVEX_LOG_E("host name too long: %.128s...", from);
      host[0] = '\0';
    } else {
      memcpy(host, from, n);
      host[n] = '\0';
    }
  }
  char* copy = strdup(name);
  if (!copy) ORVEX_LOG_E("no memo");
  return copy;
}

BOOL VFSDeleteFiles(const char* path, DWORD throttle, long, CSimpleSocket**, void* cancelEvent, const char* keep) {
  // Both removals go to CRmDir::RmDir; this one passes recursive FALSE and no thread, while
  // VFSRemoveDirectory maps any non-zero recursive to TRUE and passes its thread out-pointer.
  return CRmDir::RmDir(path, FALSE, TRUE, throttle, cancelEvent, nullptr, keep, TRUE);
}

BOOL VFSRemoveDirectory(const char* path, int recursive, DWORD throttle, long, CSimpleSocket**, void* cancelEvent,
                        void** thread, const char* keep) {
  return CRmDir::RmDir(path, recursive ? TRUE : FALSE, FALSE, throttle, cancelEvent, thread, keep, TRUE);
}
