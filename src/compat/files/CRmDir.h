// Removal of files and directory trees, at once or on a thread of its own, throttled and
// cancellable; at most 1024 removals are pending at a time.
//
// Nothing goes through a shell: the tree is walked with directory descriptors, symbolic links
// are removed and never followed below the given path, and a name is used exactly as given.
#pragma once

#include <atomic>
#include <string>

#include "compat/threads/CClassLocker.h"
#include "compat/collections/CMapStringToPtr.h"
#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"

class CVThread;

class CRmDir {
 public:
  static constexpr int kPendingSlots = 1024;

  // Removes, depending on the flags:
  //   files only, recursive:   the regular files of the whole tree;
  //   files only:              the non-directory entries of path (not those whose names begin with '.');
  //   recursive:               path and its whole tree;
  //   neither:                 the empty directory path.
  // With a keep list (";"-separated names) the tree is walked instead: kept names stay (and so
  // do names beginning with '.'), files go, directories are entered and, unless files only,
  // removed when empty; every 16th file the walk waits, on the cancel event, until the bytes
  // removed are no more than throttle (bytes per millisecond, 0 = no limit) allows. The
  // cancel event (optional; one is made otherwise) ends a walk between entries.
  // The path "/" is refused, a thread-handle argument is not supported (logged), and a removal
  // needs a free pending slot. On a thread: TRUE once started. At once: TRUE when everything
  // asked for was removed.
  static BOOL RmDir(const char* path, BOOL recursive, BOOL filesOnly, DWORD throttle, HANDLE cancelEvent,
                    void** thread, const char* keep, BOOL onThread);

  // Lifts the throttle of every pending removal and waits until each is done.
  static void WaitForPending();
  // Cancels every pending removal, then waits for them.
  static void CancelPending();
  // Removals pending now.
  static int PendingCount();

  // Removes the throttle (and ends a throttle wait in progress).
  void DisableThrottling();

  virtual ~CRmDir();
  CRmDir(const CRmDir&) = delete;
  CRmDir& operator=(const CRmDir&) = delete;

 private:
  CRmDir(const char* path, BOOL recursive, BOOL filesOnly, DWORD throttle, HANDLE cancelEvent, const char* keep);

  static unsigned int ThreadProc(void* self);
  // Runs the removal, then sets the done event, gives the slot back and deletes the object.
  BOOL RunAndFinish();
  BOOL Remove();
  // Walks the open directory dirFd (named path for the log): see RmDir.
  bool Walk(int dirFd, const std::string& path, bool recurse, bool removeDirs, bool regularOnly, bool skipHidden,
            bool useKeep);
  bool Cancelled();
  // After a removed file: counts it, and every 16th waits out the throttle.
  void Throttle();

  CMapStringToPtr m_mapKeep;
  int m_nSlot;
  CVThread* m_pThread;  // null when running at once
  CString m_strPath;
  BOOL m_bRecursive;
  BOOL m_bFilesOnly;
  std::atomic<DWORD> m_dwThrottle;
  ULONGLONG m_ullStartTick;
  ULONGLONG m_ullBytesRemoved;
  DWORD m_dwFilesRemoved;
  HANDLE m_hCancelEvent;
  HANDLE m_hDoneEvent;  // manual reset
  HANDLE m_hWakeEvent;  // ends a throttle wait when the throttle is lifted
  CString m_strKeep;
  bool m_bCancelled;

  static CRmDir* c_pPending[kPendingSlots];
  static CClassLocker c_oLock;
};
