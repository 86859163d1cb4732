/*
 * Provides Win32 events and mutexes on pooled handle records. An event holds a non-blocking
 * eventfd whose counter is its signalled state. Named events and mutexes are looked up and
 * inserted in their dictionaries under DicLock, so every create of one name shares a single
 * reference-counted record. A "Global..." event is never written by SetEvent: the name goes to the
 * system-event library, whose callback sysEventsHandler finds the record again and writes its
 * eventfd.
 */
#include "compat/threads/Events.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

#include "SysEvents.h"
#include "compat/threads/HandleDictionary.h"
#include "compat/system/Logger.h"
#include "compat/threads/TsanAnnotations.h"

namespace {

// Only the first six characters are compared, so "Global" alone and "GlobalX" both count as
// global.
bool IsGlobalName(const char* name) { return strncmp(name, "Global", 6) == 0; }

// Adds 1 to the eventfd counter; repeated sets before a wait only raise the count, and one read in
// ResetEvent clears them all. Retried on EINTR; any other failed or short write gives FALSE.
BOOL SignalEventFd(HandleRecord* r) {
  ORVEX_TSAN_RELEASE(r);
  const uint64_t one = 1;
  ssize_t n;
  do {
    n = write(r->poll.fd, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
  return n == (ssize_t)sizeof one;
}

HandleRecord* NewEventRecord(BOOL manualReset, bool global) {
  // Non-blocking, so ResetEvent's read of an already clear event returns EAGAIN instead of
  // blocking.
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    LogOutputLevel(3, __FILE__, __LINE__, "CreateEvent", "CreateEvent: eventfd fail");
    return nullptr;
  }
  // The record comes back with one reference, the caller's.
  HandleRecord* r = CreateHandleL(HANDLE_EVENT);
  if (!r) {
    close(fd);
    return nullptr;
  }
  r->poll.fd = fd;
  r->poll.events = POLLIN;
  r->manualReset = manualReset ? 1 : 0;
  r->global = global ? 1 : 0;
  return r;
}

}  // namespace

HANDLE CreateEvent(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, const char* name) {
  if (attributes) LogOutputLevel(2, __FILE__, __LINE__, __func__, "CreateEvent: lpEventAttributes must be NULL");

  // An unnamed event never enters a dictionary; its single reference goes at CloseHandle.
  if (!name) {
    SetLastError(0);
    HandleRecord* r = NewEventRecord(manualReset, false);
    if (r && initialState) SetEvent(r);
    return r;
  }

  const bool global = IsGlobalName(name);
  const DicKind kind = global ? DicKind::GlobalEvents : DicKind::Events;
  SetLastError(0);
  HandleRecord* r = nullptr;
  {
    DicLock lock;
    if (!lock.locked) {
      LogOutputLevel(3, __FILE__, __LINE__, __func__, "fail to lock dic_mutex");
      SetLastError(ERROR_NOT_READY);
      return nullptr;
    }
    // An existing record is returned as it is: this call's manualReset and initialState are not
    // applied to it.
    if (HandleRecord* existing = DicFind(kind, name)) {
      existing->refs.fetch_add(1);
      SetLastError(ERROR_ALREADY_EXISTS);
      return existing;
    }
    r = NewEventRecord(manualReset, global);
    if (!r) return nullptr;
    r->name = strdup(name);
    if (!r->name) {
      LogOutputLevel(3, __FILE__, __LINE__, __func__, "no memo");
      close(r->poll.fd);
      FreeHandleL(r);
      return nullptr;
    }
    if (!DicInsert(kind, r)) LogOutputLevel(3, __FILE__, __LINE__, __func__, "dic_insert fail");
    // One reference for the caller, one for the dictionary.
    r->refs.fetch_add(1);
  }
  // Runs after the dictionary lock is released; a global event set here only posts its name.
  if (initialState) {
    if (global)
      LogOutputLevel(4, __FILE__, __LINE__, __func__,
                     "For now we do not allow global event to have initial state signed.\nIf indeed this is desired "
                     "then remove this assert line or replace it by a OVREX_LOG_W message.");
    SetEvent(r);
  }
  return r;
}

BOOL SetEvent(HANDLE h) {
  if (!h) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "ORVEX Ignored Assert");
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "bad handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HandleRecord* r = HandleOf(h, HANDLE_EVENT);
  if (!r) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "bad handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // TRUE means only that the name was posted, not that the event is already readable.
  if (r->global) {
    // Signalled here only when the library delivers the name back to sysEventsHandler.
    SysEventsPost(r->name);
    return TRUE;
  }
  return SignalEventFd(r);
}

void SignalNamedEvent(const char* name) {
  // A record made here holds two references, so after the CloseHandle below the dictionary's
  // reference keeps it findable by name.
  HANDLE h = CreateEvent(nullptr, FALSE, FALSE, name);
  if (!h) return;
  SetEvent(h);
  CloseHandle(h);
}

BOOL ResetEvent(HANDLE h) {
  if (!h) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "ORVEX Ignored Assert");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HandleRecord* r = HandleOf(h, HANDLE_EVENT);
  if (!r) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "bad handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // One read empties the whole counter; EAGAIN means the event was already clear and still counts
  // as success.
  uint64_t count;
  ssize_t n;
  do {
    n = read(r->poll.fd, &count, sizeof count);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno != EAGAIN) {
    LogOutputLevel(4, __FILE__, __LINE__, __func__, "ResetEvent: read error: %s", strerror(errno));
    return FALSE;
  }
  return TRUE;
}

void sysEventsHandler(const char* name) {
  if (!name) return;
  // The lock keeps the record from being destroyed by CloseHandle while it is signalled.
  DicLock lock;
  if (!lock.locked) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "could not lock mutex");
    return;
  }
  HandleRecord* r = DicFind(DicKind::GlobalEvents, name);
  // A posted name with no global event in this process is ignored.
  if (!r) {
    LogOutputLevel(4, __FILE__, __LINE__, __func__, "Ignoring Global Event because handle to global dictionary is null");
    return;
  }
  SignalEventFd(r);
}

void EnableGlobalEvents() { SysEventsInit(&sysEventsHandler); }
void DisableGlobalEvents() { SysEventsEnd(); }

HANDLE CreateMutex(SECURITY_ATTRIBUTES*, BOOL, const char* name) {
  // The initial-owner argument is ignored: the mutex starts unlocked.
  if (name && IsGlobalName(name)) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "Global mutex not implemented");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!name) {
    SetLastError(0);
    HandleRecord* r = CreateHandleL(HANDLE_MUTEX);
    if (!r) return nullptr;
    // Default attributes: a non-recursive mutex that starts unlocked.
    if (pthread_mutex_init(&r->mutex, nullptr) != 0) {
      LogOutputLevel(3, __FILE__, __LINE__, __func__, "could not create POSIX mutex");
      FreeHandleL(r);
      return nullptr;
    }
    return r;
  }
  SetLastError(0);
  DicLock lock;
  if (!lock.locked) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "fail to lock dic_mutex");
    SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
  // As with events, an existing name gives the same record with one more reference.
  if (HandleRecord* existing = DicFind(DicKind::Mutexes, name)) {
    existing->refs.fetch_add(1);
    SetLastError(ERROR_ALREADY_EXISTS);
    return existing;
  }
  HandleRecord* r = CreateHandleL(HANDLE_MUTEX);
  if (!r) return nullptr;
  r->name = strdup(name);
  if (!r->name || pthread_mutex_init(&r->mutex, nullptr) != 0) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "could not create POSIX mutex");
    free(r->name);
    r->name = nullptr;
    FreeHandleL(r);
    return nullptr;
  }
  if (!DicInsert(DicKind::Mutexes, r)) LogOutputLevel(3, __FILE__, __LINE__, __func__, "dic_insert fail");
  r->refs.fetch_add(1);
  return r;
}

BOOL ReleaseMutex(HANDLE h) {
  HandleRecord* r = HandleOf(h, HANDLE_MUTEX);
  if (!r) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "ReleaseMutex: bad handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // No last error is set when the unlock itself fails.
  return pthread_mutex_unlock(&r->mutex) == 0;
}

int EventDescriptor(HANDLE h) {
  // -1 for null, for any other handle type, and for a closed record whose magic was cleared.
  HandleRecord* record = h ? HandleOf(h, HANDLE_EVENT) : nullptr;
  return record ? record->poll.fd : -1;
}
