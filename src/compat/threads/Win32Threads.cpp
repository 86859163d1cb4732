/*
 * Starts Win32-style threads as detached pthreads and maps thread handles onto pthread scheduling
 * and cancellation calls. _beginthreadex creates a thread record, hands it with fn and arg to
 * BeginThreadProxy through a StartRecord on its own stack, and waits until the new thread has
 * copied its ids into the record and signalled that it runs. The new thread gives its record back
 * with FreeHandleL when it ends; TerminateThread, SetThreadPriority and GetThreadPriority look the
 * record up under g_threadRecordsLock so that the end of a thread cannot free it mid-call. The
 * process id, the user name and an empty system error text are also provided.
 */
#include "compat/threads/Win32Threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "compat/system/Logger.h"

namespace {

constexpr size_t kDefaultStack = 0x100000;

// The records handed out by _beginthreadex. Thread handles are never closed, so the caller's
// record goes back to the pool when its thread ends: a handle kept after that is refused
// instead of reaching the unrelated thread the C library hands the same pthread_t next.
// g_threadRecordsLock orders a thread's end against the calls acting through its handle.
std::mutex g_threadRecordsLock;

// Slower starts than this are worth a line in the log; faster ones are a busy machine.
constexpr long long kSlowStartMs = 1000;

// Lives on the stack of _beginthreadex, so the new thread may use it only until it sets running;
// after the notify the creator may return and destroy it.
struct StartRecord {
  unsigned (*fn)(void*);
  void* arg;
  HandleRecord* record;
  std::mutex lock;
  std::condition_variable started;
  bool running = false;
  uint32_t tid = 0;  // read by the caller: its record may be gone by then
};

void* BeginThreadProxy(void* p) {
  auto* start = static_cast<StartRecord*>(p);
  PopulateThreadHandle();
  // fn and arg are copied out because start must not be touched once running is set.
  unsigned (*fn)(void*) = start->fn;
  void* arg = start->arg;
  auto* mine = static_cast<HandleRecord*>(GetCurrentThread());
  // The ids come from this thread's own record, which PopulateThreadHandle has just filled, and go
  // into the record the creator hands out.
  start->record->thread.tid = mine->thread.tid;
  start->record->thread.pthread = mine->thread.pthread;
  start->tid = mine->thread.tid;
  // Also run when the thread is cancelled or exits early.
  struct EndOfThread {
    HandleRecord* record;
    // Freeing under g_threadRecordsLock waits out any handle call in progress, so such a call
    // never acts on a record being freed.
    ~EndOfThread() {
      std::lock_guard<std::mutex> guard(g_threadRecordsLock);
      FreeHandleL(record);
    }
  } end{start->record};
  {
    std::lock_guard<std::mutex> guard(start->lock);
    // From here on start may vanish at any moment; nothing below uses it.
    start->running = true;
    start->started.notify_all();
  }
  // fn's return value is dropped; no exit code is kept.
  fn(arg);
  return nullptr;
}

// Every caller holds g_threadRecordsLock while it acts through the record.
HandleRecord* ThreadRecord(HANDLE h) { return HandleOf(h, HANDLE_THREAD); }

}  // namespace

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*fn)(void*), void* arg, unsigned initFlag,
                         unsigned* threadId) {
  // Failure is reported as all bits set, not as 0.
  const uintptr_t failed = (uintptr_t)-1;
  if (initFlag) ORVEX_LOG_E("initflag != zero not supported");
  if (!fn) {
    ORVEX_LOG_E("_beginthreadex error\n");
    return failed;
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  sched_param param;
  // The parameters are only read, never applied, yet a failure to read them still aborts the
  // creation.
  if (pthread_attr_getschedparam(&attr, &param) != 0) {
    ORVEX_LOG_E("_beginthreadex: fail to get schedule params");
    pthread_attr_destroy(&attr);
    return failed;
  }
  if (pthread_attr_setstacksize(&attr, stackSize ? stackSize : kDefaultStack) != 0) {
    ORVEX_LOG_E("_beginthreadex: Fail to set stacksize");
    pthread_attr_destroy(&attr);
    return failed;
  }
  // Detached: no one joins the thread, and its resources are released when it ends.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);

  HandleRecord* record = CreateHandleL(HANDLE_THREAD);
  if (!record) {
    pthread_attr_destroy(&attr);
    return failed;
  }
  StartRecord start;
  start.fn = fn;
  start.arg = arg;
  start.record = record;

  pthread_t thread;
  // &start points into this frame, so this function must not return before the thread reports
  // running.
  const int rc = pthread_create(&thread, &attr, &BeginThreadProxy, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    ORVEX_LOG_E("_beginthreadex error\n");
    FreeHandleL(record);
    return failed;
  }

  const auto begin = std::chrono::steady_clock::now();
  uint32_t tid = 0;
  for (;;) {
    bool running;
    {
      std::unique_lock<std::mutex> guard(start.lock);
      // Waits in 5-second slices, logging each slice that passes, and never gives up: leaving
      // early would let the new thread read a destroyed StartRecord.
      running = start.started.wait_for(guard, std::chrono::seconds(5), [&] { return start.running; });
      // tid is read under the lock while start is still alive; the record itself may already be
      // freed if fn ended quickly.
      if (running) tid = start.tid;
    }
    if (running) break;
    LogOutputLevel(2, __FILE__, __LINE__, __func__, "_beginthreadex: thread not started");
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  if (ms >= kSlowStartMs) ORVEX_LOG_W("_beginthreadex: thread took %d milliseconds to start", (int)ms);
  if (threadId) *threadId = tid;
  return reinterpret_cast<uintptr_t>(record);
}

DWORD GetCurrentThreadId() { return static_cast<HandleRecord*>(GetCurrentThread())->thread.tid; }

DWORD GetCurrentProcessId() { return (DWORD)getpid(); }

BOOL TerminateThread(HANDLE thread, unsigned) {
  std::lock_guard<std::mutex> guard(g_threadRecordsLock);
  HandleRecord* r = ThreadRecord(thread);
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    ORVEX_LOG_E("bad handle");
    return FALSE;
  }
  // pthread_cancel only requests the end; TRUE means the request was accepted, not that the thread
  // has stopped.
  if (pthread_cancel(r->thread.pthread) != 0) {
    ORVEX_LOG_E("Could not Terminate thread %s", r->name ? r->name : "");
    return FALSE;
  }
  return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int prio) {
  std::lock_guard<std::mutex> guard(g_threadRecordsLock);
  HandleRecord* r = ThreadRecord(thread);
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    ORVEX_LOG_E("bad hanlde");
    return FALSE;
  }
  int policy;
  sched_param param;
  memset(&param, 0, sizeof param);
  // Example: prio 5 gives SCHED_RR at priority 5; prio 2 gives SCHED_IDLE, whose sched_priority
  // stays 0 from the memset.
  switch (prio) {
    case 1:
    case 2:
    case 3:
      policy = SCHED_IDLE;
      break;
    case 4:
      policy = SCHED_OTHER;
      break;
    case 5:
    case 6:
      policy = SCHED_RR;
      param.sched_priority = prio;
      break;
    case 7:
      policy = SCHED_FIFO;
      param.sched_priority = 7;
      break;
    default:
      ORVEX_LOG_E("No mapped priority for %d", prio);
      return FALSE;
  }
  // pthread functions return the error number instead of setting errno, hence strerror(rc);
  // real-time policies may fail for lack of privilege.
  const int rc = pthread_setschedparam(r->thread.pthread, policy, &param);
  if (rc != 0) {
    ORVEX_LOG_E("fail to set thread prio, errno: %s", strerror(rc));
    return FALSE;
  }
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  std::lock_guard<std::mutex> guard(g_threadRecordsLock);
  HandleRecord* r = ThreadRecord(thread);
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    ORVEX_LOG_E("bad hanlde");
    return 0;
  }
  int policy = 0;
  sched_param param;
  memset(&param, 0, sizeof param);
  const int rc = pthread_getschedparam(r->thread.pthread, &policy, &param);
  if (rc != 0) {
    ORVEX_LOG_E("fail to get thread prio, errno: %s", strerror(rc));
    return -1;
  }
  switch (policy) {
    case SCHED_IDLE:
    case SCHED_OTHER:
      // Idle and normal both read back as 3, so SetThreadPriority(4) followed by GetThreadPriority
      // gives 3.
      return 3;
    case SCHED_RR:
      return param.sched_priority;
    case SCHED_FIFO:
      return 7;
    default:
      ORVEX_LOG_E("unknown prio mapping for police = %d, sched_priority = %d", policy, param.sched_priority);
      return -1;
  }
}

BOOL GetUserName(char* buffer, unsigned* size) {
  if (!buffer || !size) return FALSE;
  passwd entry;
  passwd* found = nullptr;
  // 16 KiB of scratch for the passwd strings; an entry that does not fit makes getpwuid_r fail and
  // the call return FALSE.
  std::vector<char> scratch(16384);
  if (getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found) != 0 || !found || !found->pw_name)
    return FALSE;
  const size_t length = strlen(found->pw_name);
  // Example: a 5-character name needs *size of at least 6; *size then becomes 6, counting the
  // terminator. On FALSE neither buffer nor *size changes.
  if (*size <= length) return FALSE;
  *size = (unsigned)length + 1;
  memcpy(buffer, found->pw_name, length + 1);
  return TRUE;
}

CString GetSystemErrMessage(unsigned) { return CString(); }
