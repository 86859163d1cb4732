/*
 * Runs one removal per CRmDir object, either on the calling thread or on a CVThread. Every live
 * removal is tracked in a fixed slot table guarded by one class lock. RmDir checks the path,
 * builds the object, claims a slot and calls RunAndFinish. RunAndFinish runs Remove, then frees
 * the slot, signals the done event and deletes the object, all under that lock. Remove picks a
 * mode from the flags and the keep list and passes the open top directory to Walk, which recurses
 * with descriptors relative to each parent.
 */
#include "compat/files/CRmDir.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "compat/threads/CAutoLock.h"
#include "compat/threads/CVThread.h"
#include "compat/time/Clocks.h"
#include "compat/threads/Events.h"
#include "compat/system/Logger.h"
#include "compat/threads/Waits.h"

// A null slot is free. Each slot is written or cleared only while c_oLock is held, so a non-null
// entry under the lock is a live object.
CRmDir* CRmDir::c_pPending[CRmDir::kPendingSlots] = {};
CClassLocker CRmDir::c_oLock;

namespace {

// Throttle does its arithmetic and possible wait only on every 16th removed file, not on each one.
constexpr DWORD kThrottleEvery = 16;

// The path as the system sees it is "/" (also "//", "/tmp/.." and the like).
bool IsRootPath(const char* path) {
  char resolved[PATH_MAX];
  // realpath resolves links and "..", so "/tmp/.." also counts as root.
  if (realpath(path, resolved)) return strcmp(resolved, "/") == 0;
  // When realpath fails, for example on a missing path, the check falls back to the text: only a
  // string made entirely of slashes counts as root.
  for (const char* p = path; *p; ++p)
    if (*p != '/') return false;
  return true;
}

}  // namespace

CRmDir::CRmDir(const char* path, BOOL recursive, BOOL filesOnly, DWORD throttle, HANDLE cancelEvent,
               const char* keep)
    : m_nSlot(-1),
      m_pThread(nullptr),
      m_strPath(path),
      m_bRecursive(recursive),
      m_bFilesOnly(filesOnly),
      m_dwThrottle(throttle),
      m_ullStartTick(GetTickCount()),
      m_ullBytesRemoved(0),
      m_dwFilesRemoved(0),
      m_hCancelEvent(nullptr),
      m_hDoneEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hWakeEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_strKeep(keep ? keep : ""),
      m_bCancelled(false) {
  // The caller's event is duplicated so the object owns a handle it can always close in its
  // destructor. Without one, or if duplication fails, a private manual-reset event is made that
  // nothing else can set.
  if (!cancelEvent || !DuplicateHandle(GetCurrentProcess(), cancelEvent, GetCurrentProcess(), &m_hCancelEvent, 0,
                                       FALSE, DUPLICATE_SAME_ACCESS))
    m_hCancelEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // The keep list: one entry per non-empty name.
  const char* p = keep;
  // Splits on ';' and drops empty pieces: "a;;b;" gives the keys "a" and "b". The map values stay
  // null, because only key lookup is used.
  while (p && *p) {
    const char* end = strchr(p, ';');
    const size_t n = end ? (size_t)(end - p) : strlen(p);
    if (n > 0) m_mapKeep.SetAt(CString(p, (int)n), nullptr);
    p = end ? end + 1 : nullptr;
  }
}

CRmDir::~CRmDir() {
  delete m_pThread;  // from its own thread: the thread is let go and ends on its own
  CloseHandle(m_hCancelEvent);
  CloseHandle(m_hDoneEvent);
  CloseHandle(m_hWakeEvent);
}

BOOL CRmDir::RmDir(const char* path, BOOL recursive, BOOL filesOnly, DWORD throttle, HANDLE cancelEvent,
                   void** thread, const char* keep, BOOL onThread) {
  if (!path || !*path) {
    ORVEX_ASSERT_IGNORED();
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (IsRootPath(path)) {
    ORVEX_LOG_E("Error: Try to delete the / file system");
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (thread) {
    ORVEX_LOG_E("phThread not supported yet");
    *thread = nullptr;
  }

  // nothrow new, so a failed allocation is reported as ERROR_NOT_ENOUGH_MEMORY instead of
  // throwing.
  CRmDir* op = new (std::nothrow) CRmDir(path, recursive, filesOnly, throttle, cancelEvent, keep);
  // Any of the three events failing to be created is treated like a failed allocation.
  if (!op || !op->m_hDoneEvent || !op->m_hCancelEvent || !op->m_hWakeEvent) {
    ORVEX_LOG_E("no memo");
    delete op;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  {
    CAutoLock lock(c_oLock, 1);
    // Takes the first free slot in a linear scan, under the lock, so two callers never claim the
    // same slot.
    for (int i = 0; i < kPendingSlots; ++i) {
      if (!c_pPending[i]) {
        c_pPending[i] = op;
        op->m_nSlot = i;
        break;
      }
    }
  }
  // With all 1024 slots busy the removal is refused with ERROR_NOT_READY rather than waiting.
  if (op->m_nSlot < 0) {
    ORVEX_LOG_E("CRmDir: no free slot for %s", path);
    delete op;
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }

  // RunAndFinish deletes op, so op must not be touched after this call.
  if (!onThread) return op->RunAndFinish();

  op->m_pThread = new (std::nothrow) CVThread();
  // The thread gets op as its argument and runs RunAndFinish on it.
  if (!op->m_pThread || !op->m_pThread->StartThread(&CRmDir::ThreadProc, op, 4, "ORVEX")) {
    {
      CAutoLock lock(c_oLock, 1);
      // The slot is cleared under the lock before the delete, so WaitForPending never reaches a
      // deleted object.
      c_pPending[op->m_nSlot] = nullptr;
    }
    delete op;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // From here on the object belongs to its thread, which may already have deleted it.
  return TRUE;
}

unsigned int CRmDir::ThreadProc(void* self) {
  static_cast<CRmDir*>(self)->RunAndFinish();
  return 0;
}

// The result is kept in a local because the object is gone by the time it is returned.
BOOL CRmDir::RunAndFinish() {
  const BOOL ok = Remove();
  {
    CAutoLock lock(c_oLock, 1);
    c_pPending[m_nSlot] = nullptr;
    // The done event is set before the delete, and both happen under the lock. A waiter that
    // copied the handle under the same lock holds its own reference and still sees the signal.
    SetEvent(m_hDoneEvent);
    delete this;
  }
  return ok;
}

int CRmDir::PendingCount() {
  CAutoLock lock(c_oLock, 1);
  int n = 0;
  for (CRmDir* op : c_pPending)
    if (op) ++n;
  return n;
}

void CRmDir::DisableThrottling() {
  // Atomic, because it is written from the waiting thread while the removal thread reads it in
  // Throttle.
  m_dwThrottle = 0;
  // Wakes a Throttle wait in progress. The event is never reset, but later waits are skipped
  // anyway because the throttle is now 0.
  SetEvent(m_hWakeEvent);
}

void CRmDir::WaitForPending() {
  // Handles are copied under the lock and waited on outside it, because each removal needs c_oLock
  // to finish. Waiting while holding it would deadlock.
  std::vector<HANDLE> done;
  {
    CAutoLock lock(c_oLock, 1);
    for (CRmDir* op : c_pPending) {
      if (!op) continue;
      op->DisableThrottling();
      HANDLE copy = nullptr;
      // Our own reference: the object closes its handle when it deletes itself.
      if (DuplicateHandle(GetCurrentProcess(), op->m_hDoneEvent, GetCurrentProcess(), &copy, 0, FALSE,
                          DUPLICATE_SAME_ACCESS))
        done.push_back(copy);
    }
  }
  for (HANDLE h : done) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
}

void CRmDir::CancelPending() {
  {
    CAutoLock lock(c_oLock, 1);
    for (CRmDir* op : c_pPending)
      if (op) SetEvent(op->m_hCancelEvent);
  }
  WaitForPending();
}

bool CRmDir::Cancelled() {
  // The first time the event is seen set, the flag latches, so later checks skip the wait call.
  if (!m_bCancelled && WaitForSingleObject(m_hCancelEvent, 0) == WAIT_OBJECT_0) m_bCancelled = true;
  return m_bCancelled;
}

void CRmDir::Throttle() {
  ++m_dwFilesRemoved;
  if (m_dwFilesRemoved % kThrottleEvery != 0) return;
  const DWORD throttle = m_dwThrottle.load();
  if (throttle == 0) return;
  // Throttle is bytes per millisecond, so this is the earliest tick count the bytes removed so far
  // allow. Example: 1,000,000 bytes at 100 gives 10000 ms; after 4000 ms elapsed the walk waits
  // 6000 ms.
  const ULONGLONG due = m_ullBytesRemoved / throttle;
  const ULONGLONG elapsed = GetTickCount() - m_ullStartTick;
  if (elapsed >= due) return;
  const ULONGLONG wait = due - elapsed;
  HANDLE waits[2] = {m_hCancelEvent, m_hWakeEvent};
  // The timeout is kept below WAIT_TIMEOUT so it stays a finite wait. Index 0 (cancel) marks the
  // walk cancelled; index 1 (wake) only ends the wait early.
  if (WaitForMultipleObjects(2, waits, FALSE, wait >= WAIT_TIMEOUT ? WAIT_TIMEOUT - 1 : (DWORD)wait) ==
      WAIT_OBJECT_0)
    m_bCancelled = true;
}

bool CRmDir::Walk(int dirFd, const std::string& path, bool recurse, bool removeDirs, bool regularOnly,
                  bool skipHidden, bool useKeep) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
  // used. dirFd stays open for the fstatat, openat and unlinkat calls below.
  const int listFd = dup(dirFd);
  DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!dir) {
    if (listFd >= 0) close(listFd);
    ORVEX_LOG_E("Could not rmdir: %s", path.c_str());
    return false;
  }
  // The names first: removing while reading a directory may skip entries.
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    // skipHidden drops every name starting with '.', so hidden entries are neither removed nor
    // entered.
    if (skipHidden && e->d_name[0] == '.') continue;
    names.emplace_back(e->d_name);
  }
  closedir(dir);

  bool ok = true;
  for (const std::string& name : names) {
    // Checked before each entry, so a cancel stops the walk with the entries not yet reached left
    // in place.
    if (Cancelled()) return false;
    if (useKeep) {
      void* unused;
      // Kept names are matched by base name at every depth. A kept directory is not entered at
      // all.
      if (m_mapKeep.Lookup(name.c_str(), unused)) continue;
    }
    const std::string full = path + "/" + name;
    struct stat st;
    // AT_SYMLINK_NOFOLLOW reports a link as itself, so a link to a directory is unlinked like a
    // file and never entered.
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      if (!recurse) continue;
      // O_NOFOLLOW makes the open fail if the name was swapped for a link after the fstatat.
      const int sub = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        ORVEX_LOG_E("Could not rmdir: %s", full.c_str());
        ok = false;
        continue;
      }
      // A failure deeper down marks this level failed too, but the walk goes on with the other
      // names.
      if (!Walk(sub, full, recurse, removeDirs, regularOnly, skipHidden, useKeep)) ok = false;
      close(sub);
      if (Cancelled()) return false;
      // A directory is only removed after its contents were walked, so the rmdir sees it as empty
      // when everything inside went.
      if (removeDirs && unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
        // A directory that holds kept names stays, as it should.
        if (!(useKeep && errno == ENOTEMPTY)) {
          ORVEX_LOG_E("Could not rmdir: %s", full.c_str());
          ok = false;
        }
      }
      continue;
    }
    if (regularOnly && !S_ISREG(st.st_mode)) continue;
    if (unlinkat(dirFd, name.c_str(), 0) != 0) {
      ORVEX_LOG_E("Could not remove file: %s", full.c_str());
      ok = false;
      continue;
    }
    // Only removed non-directory entries add to the byte count, using the size from the fstatat
    // before the unlink.
    m_ullBytesRemoved += (ULONGLONG)st.st_size;
    // The throttle is applied only in keep-list mode. The other modes just count the file.
    if (useKeep)
      Throttle();
    else
      ++m_dwFilesRemoved;
  }
  return ok;
}

BOOL CRmDir::Remove() {
  // A std::string copy so the calls below can take c_str() of a plain path.
  const std::string path(m_strPath);
  const bool useKeep = !m_mapKeep.IsEmpty();

  // Without flags or a keep list this is a plain rmdir, which fails on a non-empty directory.
  if (!useKeep && !m_bFilesOnly && !m_bRecursive) {
    if (rmdir(path.c_str()) != 0) {
      ORVEX_LOG_E("Could not rmdir: %s", path.c_str());
      return FALSE;
    }
    return TRUE;
  }

  const bool wholeTree = !useKeep && !m_bFilesOnly;  // path and everything below it
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    // A missing path counts as success only when the whole tree was to go. In the files-only and
    // keep modes it is an error.
    if (wholeTree && errno == ENOENT) return TRUE;  // nothing to remove
    ORVEX_LOG_E("Could not rmdir: %s", path.c_str());
    return FALSE;
  }
  if (wholeTree && !S_ISDIR(st.st_mode)) {
    // A file or a symbolic link is removed itself; a link's target is left alone.
    if (unlink(path.c_str()) != 0) {
      ORVEX_LOG_E("Could not remove file: %s", path.c_str());
      return FALSE;
    }
    return TRUE;
  }
  // The directory named by the caller may be reached through a link; nothing below it is.
  const int top = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) {
    ORVEX_LOG_E("Could not rmdir: %s", path.c_str());
    return FALSE;
  }
  bool ok;
  // Keep list: recurse, skip hidden names, and remove directories unless files only. Recursive
  // plus files only: regular files of the whole tree, no directories removed. Files only: top
  // level only, skip hidden names. Recursive: everything.
  if (useKeep)
    ok = Walk(top, path, true, !m_bFilesOnly, false, true, true);
  else if (m_bRecursive && m_bFilesOnly)
    ok = Walk(top, path, true, false, true, false, false);
  else if (m_bFilesOnly)
    ok = Walk(top, path, false, false, false, true, false);
  else
    ok = Walk(top, path, true, true, false, false, false);
  close(top);
  // A cancel makes the result FALSE even when the walk had succeeded so far, and the top directory
  // stays.
  if (Cancelled()) return FALSE;

  // In keep mode the top directory may still hold kept or hidden names, so ENOTEMPTY is not an
  // error there.
  if (!m_bFilesOnly && rmdir(path.c_str()) != 0 && !(useKeep && errno == ENOTEMPTY)) {
    ORVEX_LOG_E("Could not rmdir: %s", path.c_str());
    ok = false;
  }
  return ok ? TRUE : FALSE;
}
