/*
 * Builds Win32 semaphores on unnamed, process-private POSIX semaphores held in handle records, and
 * releases them by repeated posts; waiting on them goes through WaitForSemaphore.
 */
#include "compat/threads/Semaphores.h"

#include <climits>
#include <semaphore.h>

#include "compat/system/Logger.h"

HANDLE CreateSemaphore(SECURITY_ATTRIBUTES*, long initial, long, const char* name) {
  if (name) ORVEX_LOG_E("Named Semaphore not supported");
  HandleRecord* r = CreateHandleL(HANDLE_SEMAPHORE);
  if (!r) return nullptr;
  // A negative count or one beyond what a POSIX semaphore holds cannot be represented.
  if (initial < 0 || initial > (long)SEM_VALUE_MAX || sem_init(&r->semaphore, 0, (unsigned)initial) != 0) {
    ORVEX_LOG_E("Fail to create native semaphore");
    // No native semaphore exists at this point, so only the record is given back.
    FreeHandleL(r);
    return nullptr;
  }
  return r;
}

BOOL ReleaseSemaphore(HANDLE h, long count, long* previous) {
  HandleRecord* r = HandleOf(h, HANDLE_SEMAPHORE);
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (previous) {
    ORVEX_LOG_E("Previous count value not available");
    *previous = 0;
  }
  if (count < 1) {
    ORVEX_LOG_E("lReleaseCount must be > 0");
    return TRUE;
  }
  for (long i = 0; i < count; ++i)
    if (sem_post(&r->semaphore) != 0) return FALSE;
  return TRUE;
}
