#include "compat/threads/CVThread.h"

#include <chrono>
#include <cstring>
#include <sched.h>

#include "compat/threads/Events.h"
#include "compat/system/Logger.h"
#include "compat/threads/Waits.h"

namespace {

const pthread_t kNoThread = (pthread_t)-1;

// The kernel keeps at most 15 characters of a thread name.
void CopyName(char (&to)[16], const char* name) {
  to[0] = '\0';
  if (name) {
    strncpy(to, name, sizeof to - 1);
    to[sizeof to - 1] = '\0';
  }
}

}  // namespace

CVThread::CVThread(void* stopEvent)
    : m_started(0),
      m_hStopEvent(nullptr),
      m_threadId(kNoThread),
      m_fn(nullptr),
      m_arg(nullptr),
      m_self(this),
      m_name{},
      m_state(State::Idle),
      m_generation(0),
      m_joined(0) {
  InitializeCriticalSection(&m_cs);
  if (stopEvent) {
    if (!DuplicateHandle(GetCurrentProcess(), stopEvent, GetCurrentProcess(), &m_hStopEvent, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      m_hStopEvent = nullptr;
  } else {
    m_hStopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!m_hStopEvent) LogOutputLevel(2, __FILE__, __LINE__, __func__, "CVThread: CreateEvent fail");
  }
}

CVThread::~CVThread() {
  StopThread(0);
  CloseHandle(m_hStopEvent);
  pthread_mutex_destroy(&m_cs.mutex);
  pthread_mutexattr_destroy(&m_cs.attr);
}

void* CVThread::StartProxy(void* p) {
  auto* self = static_cast<CVThread*>(p);
  PopulateThreadHandle();
  // Read before the start is reported: from then on the owner may reuse the object.
  unsigned int (*fn)(void*) = self->m_fn;
  void* arg = self->m_arg;
  // Named before the start is reported, so the name is in place when fn runs.
  if (self->m_name[0]) pthread_setname_np(pthread_self(), self->m_name);
  {
    std::lock_guard<std::mutex> guard(self->m_startLock);
    self->m_started = 1;
    self->m_startCv.notify_all();
  }
  fn(arg);
  return nullptr;
}

void CVThread::WaitForJoin() {
  const unsigned long generation = m_generation;
  pthread_mutex_unlock(&m_cs.mutex);
  {
    std::unique_lock<std::mutex> lock(m_startLock);
    m_startCv.wait(lock, [&] { return m_joined >= generation; });
  }
  pthread_mutex_lock(&m_cs.mutex);
}

BOOL CVThread::StartThread(unsigned int (*fn)(void*), void* arg, int priority, const char* name) {
  CAutoLock lock(m_cs, 1);
  const char* label = name ? name : "";

  while (m_state == State::Joining) WaitForJoin();
  if (m_state == State::Running) {
    // Started again without a stop: the earlier thread shares the stop event and ends with
    // it, but nobody would ever join it, so it is let go.
    LogOutputLevel(4, __FILE__, __LINE__, __func__, "StartThread %s: earlier thread not stopped, detached", label);
    pthread_detach(m_threadId);
    m_threadId = kNoThread;
    m_state = State::Idle;
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  sched_param param;
  memset(&param, 0, sizeof param);
  const char* failure = nullptr;
  if (pthread_attr_getschedparam(&attr, &param) != 0) {
    failure = "StartThread %s: fail to get schedule params";
  } else if (pthread_attr_setschedpolicy(&attr, SCHED_FIFO) != 0) {
    failure = "StartThread %s: fail to set schedule policy";
  } else {
    // Recorded only: the attributes keep inheriting the creator's scheduling.
    param.sched_priority = priority;
    if (pthread_attr_setschedparam(&attr, &param) != 0)
      failure = "StartThread %s: fail to set schedule params";
    else if (pthread_attr_setstacksize(&attr, kCVThreadStackSize) != 0)
      failure = "StartThread %s: Fail to set stacksize\n";
  }
  if (failure) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, failure, label);
    pthread_attr_destroy(&attr);
    return FALSE;
  }

  m_fn = fn;
  m_arg = arg;
  m_self = this;
  CopyName(m_name, name);
  {
    std::lock_guard<std::mutex> guard(m_startLock);
    m_started = 0;  // a restart waits for its own thread
  }
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &CVThread::StartProxy, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "StartThread %s error\n", label);
    return FALSE;
  }
  m_threadId = thread;
  m_state = State::Running;
  ++m_generation;

  // Synchronous start: callers use the thread's effects as soon as this returns.
  const auto begin = std::chrono::steady_clock::now();
  for (;;) {
    bool started;
    {
      std::unique_lock<std::mutex> guard(m_startLock);
      started = m_startCv.wait_for(guard, std::chrono::seconds(5), [&] { return m_started != 0; });
    }
    if (started) break;
    LogOutputLevel(2, __FILE__, __LINE__, __func__, "CVThread: thread not started");
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  // Only a start that is really slow is worth a line; a busy machine takes milliseconds.
  if (ms >= 1000)
    LogOutputLevel(4, __FILE__, __LINE__, __func__, "CVThread: thread took %d milliseconds to start", (int)ms);
  return TRUE;
}

void CVThread::StopThread(int) {
  CAutoLock lock(m_cs, 1);
  if (m_state == State::Idle) return;
  SetEvent(m_hStopEvent);

  if (pthread_equal(m_threadId, pthread_self())) {
    // The thread stops itself: it cannot wait for its own end, so it is detached and its
    // resources go when it returns. When another caller is already joining it, that join
    // stands.
    if (m_state == State::Running) {
      pthread_detach(m_threadId);
      m_threadId = kNoThread;
      m_state = State::Idle;
    }
    return;
  }

  if (m_state == State::Joining) {
    // Another caller is joining this thread: wait for the same end instead of joining twice.
    WaitForJoin();
    return;
  }

  m_state = State::Joining;
  const pthread_t thread = m_threadId;
  const unsigned long generation = m_generation;
  // The lock is let go (one level) while joining, so the worker may still take it.
  pthread_mutex_unlock(&m_cs.mutex);
  pthread_join(thread, nullptr);
  pthread_mutex_lock(&m_cs.mutex);
  m_threadId = kNoThread;
  m_state = State::Idle;
  {
    std::lock_guard<std::mutex> guard(m_startLock);
    m_joined = generation;
    m_startCv.notify_all();
  }
}

HANDLE CVThread::GetStopEvent() { return m_hStopEvent; }

HANDLE* CVThread::GetStopEventPtr() {
  LogOutputLevel(2, __FILE__, __LINE__, __func__, "GetStopEventPtr: fix the caller for Linux.");
  return nullptr;
}

BOOL CVThread::BreakThreadLoop(unsigned int ms) { return WaitForSingleObject(m_hStopEvent, ms) != WAIT_TIMEOUT; }

BOOL CVThread::IsThreadRunning() {
  CAutoLock lock(m_cs, 1);
  return m_state != State::Idle;
}

CAutoLock CVThread::GetAutoLock() { return CAutoLock(m_cs, 1); }

pthread_t CVThread::GetThreadId() {
  CAutoLock lock(m_cs, 1);
  return m_threadId;
}
