/*
 * Implements the Win32 waits. Event and socket-event handles become pollfd entries for one poll()
 * call, a lone mutex handle is locked directly, and semaphores go to sem_wait or sem_timedwait.
 * Poll time-outs are measured on the monotonic clock, while mutex and semaphore deadlines are
 * absolute CLOCK_REALTIME times because pthread_mutex_timedlock and sem_timedwait take them that
 * way. An automatic-reset event is claimed by reading its descriptor after poll reports it ready,
 * so that one signal is consumed by one waiter.
 */
#include "compat/threads/Waits.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <unistd.h>

#include "compat/threads/Events.h"
#include "compat/system/Logger.h"
#include "compat/threads/TsanAnnotations.h"

namespace {

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds from an arbitrary start that wall-clock changes do not move, so only differences
  // between readings are used.
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

timespec RealtimeDeadline(DWORD ms) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Example: now 10 s 999 ms and ms = 5 give total 11004, so 11 s and 4,000,000 ns; folding
  // through milliseconds keeps tv_nsec below one second.
  int64_t total = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000 + ms;
  ts.tv_sec = total / 1000;
  ts.tv_nsec = (total % 1000) * 1000000;
  return ts;
}

DWORD WaitForMutex(HandleRecord* r, DWORD ms) {
  if (!r || r->magic != HANDLE_MAGIC) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // INFINITE takes the blocking lock; any other value, even 0, goes through the timed lock.
  if (ms == INFINITE) return pthread_mutex_lock(&r->mutex) == 0 ? 0 : WAIT_FAILED;
  timespec deadline = RealtimeDeadline(ms);
  int rc = pthread_mutex_timedlock(&r->mutex, &deadline);
  if (rc == 0) return 0;
  return rc == ETIMEDOUT ? WAIT_TIMEOUT : WAIT_FAILED;
}

// Takes an automatic-reset event's signal for this waiter. False when another waiter drained
// it first, so that one SetEvent releases exactly one waiter.
bool ClaimAutoReset(HandleRecord* r) {
  uint64_t count;
  ssize_t n;
  do {
    // EINTR repeats the read; any other failed or short read counts as not claimed.
    n = read(r->poll.fd, &count, sizeof count);
  } while (n < 0 && errno == EINTR);
  return n == (ssize_t)sizeof count;
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  if (count == 0) {
    LogOutputLevel(4, __FILE__, __LINE__, __func__, "WaitForMultipleObjects: bad nCount == 0");
    return WAIT_FAILED;
  }
  if (count > kMaxWaitHandles) {
    LogOutputLevel(4, __FILE__, __LINE__, __func__, "WaitForMultipleObjects: bad nCount = %d, max is %d", (int)count,
                   (int)kMaxWaitHandles);
    return WAIT_FAILED;
  }
  if (waitAll) LogOutputLevel(2, __FILE__, __LINE__, __func__, "WaitForMultipleObjects: bWaitAll == TRUE not supported");

  // Up to 16 entries live on the stack; larger counts, at most kMaxWaitHandles (1024), are
  // heap-allocated and freed by the unique_ptr on every return path.
  pollfd small[16];
  std::unique_ptr<pollfd[]> large;
  pollfd* entries = small;
  if (count > 16) {
    large.reset(new (std::nothrow) pollfd[count]);
    if (!large) {
      LogOutputLevel(3, __FILE__, __LINE__, __func__, "no memo for pollfd");
      return WAIT_FAILED;
    }
    entries = large.get();
  }
  memset(entries, 0, sizeof(pollfd) * (count > 16 ? count : 16));

  for (DWORD i = 0; i < count; ++i) {
    // A null handle gets fd -1, which poll() skips, so its index is never returned.
    if (!handles[i]) {
      entries[i].fd = -1;
      continue;
    }
    HandleRecord* r = HandleOf(handles[i]);
    // A mutex has no descriptor to poll, so it is accepted only as the sole handle and waited on
    // with a lock.
    if (r && r->type == HANDLE_MUTEX) {
      if (count > 1) {
        LogOutputLevel(3, __FILE__, __LINE__, __func__, "WaitObject call for mutex must have a single handle");
        return WAIT_FAILED;
      }
      return WaitForMutex(r, ms);
    }
    if (!r || (r->type != HANDLE_EVENT && r->type != HANDLE_SOCKET_EVENT)) {
      LogOutputLevel(3, __FILE__, __LINE__, __func__, "bad handle position %d, bat type %d", (int)i, r ? (int)r->type : -1);
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    entries[i].fd = r->poll.fd;
    // The record's own poll events decide whether readable or writable counts as signalled.
    entries[i].events = r->poll.events;
  }

  // A time-out of 0x80000000 or more (INFINITE among them) waits without limit.
  const bool forever = (int32_t)ms < 0;
  // Example: ms = 500 at monotonic time 10000 gives deadline 10500; each pass recomputes what is
  // left, so retries after EINTR or a lost auto-reset race never stretch the total wait.
  const int64_t deadline = forever ? 0 : MonotonicMs() + ms;
  for (;;) {
    int timeout = -1;
    if (!forever) {
      int64_t left = deadline - MonotonicMs();
      timeout = left > 0 ? (int)left : 0;
    }
    int n = poll(entries, count, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;  // a signal is not a failed wait
      return WAIT_FAILED;
    }
    if (n == 0) return WAIT_TIMEOUT;

    bool sawReady = false;
    for (DWORD i = 0; i < count; ++i) {
      // Entries are scanned in index order, so when several are ready the lowest index is
      // returned; only POLLIN or POLLOUT count as ready here.
      if (!(entries[i].revents & (POLLIN | POLLOUT))) continue;
      sawReady = true;
      auto* r = static_cast<HandleRecord*>(handles[i]);
      if (r->type == HANDLE_SOCKET_EVENT) {
        // The socket event's ready flags are kept in the record for the caller to read after the
        // wait.
        r->socketEvent.returned = entries[i].revents;
        return i;
      }
      // A manual-reset event stays signalled and is not read; an automatic one must be claimed
      // first, and a lost claim moves on to the next ready entry.
      if (r->manualReset || ClaimAutoReset(r)) {
        // Marks the acquire side for ThreadSanitizer, so writes made before the event was set are
        // seen as visible to this waiter.
        ORVEX_TSAN_ACQUIRE(r);
        return i;
      }
    }
    if (!sawReady) {
      LogOutputLevel(3, __FILE__, __LINE__, __func__, "WaitForMultipleObjects: Could not find reported eventent");
      return WAIT_FAILED;
    }
    // Every ready handle was an automatic-reset event that another waiter took: wait on.
    if (!forever && MonotonicMs() >= deadline) return WAIT_TIMEOUT;
    for (DWORD i = 0; i < count; ++i) entries[i].revents = 0;
  }
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // Semaphores take their own path; every other handle becomes a one-handle multi-wait.
  if (HandleRecord* r = HandleOf(h); r && r->type == HANDLE_SEMAPHORE) return WaitForSemaphore(h, ms);
  return WaitForMultipleObjects(1, &h, FALSE, ms);
}

DWORD WSAWaitForMultipleEvents(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, BOOL) {
  // The alertable flag is ignored.
  return WaitForMultipleObjects(count, handles, waitAll, ms);
}

DWORD PeekAndPumpMsgWithTimeout(HANDLE* handles, DWORD count, DWORD ms) {
  return WaitForMultipleObjects(count, handles, FALSE, ms);
}

DWORD WaitForSemaphore(HANDLE h, DWORD ms) {
  HandleRecord* r = HandleOf(h, HANDLE_SEMAPHORE);
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (ms == INFINITE) {
    int rc;
    do {
      rc = sem_wait(&r->semaphore);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : WAIT_FAILED;
  }
  timespec deadline = RealtimeDeadline(ms);
  int rc;
  do {
    rc = sem_timedwait(&r->semaphore, &deadline);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return 0;
  // EINVAL can also mean a malformed deadline, which RealtimeDeadline does not produce, so it is
  // reported as a bad semaphore.
  if (errno == EINVAL) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "bad semaphore handle");
    return WAIT_FAILED;
  }
  if (errno == ETIMEDOUT) return WAIT_TIMEOUT;
  LogOutputLevel(3, __FILE__, __LINE__, __func__, "error: %s", strerror(errno));
  return WAIT_FAILED;
}
