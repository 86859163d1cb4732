// The thread wrapper through which every long-running thread of the system starts.
//
// A CVThread owns a manual-reset stop event, starts one POSIX thread (2 MiB stack) on a
// function and argument, and returns from StartThread only once that thread runs. The
// worker paces its loop with BreakThreadLoop (or CMMTimers::mmSleep) on the stop event;
// StopThread sets the event and joins the thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <pthread.h>

#include "compat/threads/CAutoLock.h"
#include "compat/threads/CriticalSection.h"
#include "compat/system/Win32Types.h"

constexpr size_t kCVThreadStackSize = 0x200000;

class CVThread {
 public:
  // Shares the given stop event (one more reference to it), or makes its own for null.
  explicit CVThread(void* stopEvent = nullptr);
  virtual ~CVThread();
  CVThread(const CVThread&) = delete;
  CVThread& operator=(const CVThread&) = delete;

  // Sets the stop event and waits for the thread to end (the int is not used). From the
  // thread itself it does not wait: the thread is detached and ends on its own. A second
  // caller while one is waiting waits for that same end.
  virtual void StopThread(int unused = 0);
  virtual HANDLE GetStopEvent();
  // Logs that the caller needs fixing for Linux and returns null.
  virtual HANDLE* GetStopEventPtr();
  // Waits ms on the stop event: FALSE when the time ran out (run the loop again), TRUE when
  // the event is set or the wait failed.
  virtual BOOL BreakThreadLoop(unsigned int ms);
  // Starts fn(arg) on a new thread named `name` and returns TRUE once it runs. The priority
  // is recorded in the thread attributes but not applied: the thread runs with the
  // scheduling of the thread that starts it.
  virtual BOOL StartThread(unsigned int (*fn)(void*), void* arg, int priority, const char* name);
  // TRUE from a successful start to the end of StopThread.
  virtual BOOL IsThreadRunning();
  // The object's lock, already taken.
  virtual CAutoLock GetAutoLock();

  // The thread's pthread_t, or (pthread_t)-1 when there is none.
  pthread_t GetThreadId();

 private:
  enum class State { Idle, Running, Joining };

  static void* StartProxy(void* self);
  // With m_cs held once by the caller: lets go of it while another caller joins the thread,
  // and returns when that join is over.
  void WaitForJoin();

  int m_started;  // guarded by m_startLock
  _CRITICAL_SECTION m_cs;
  HANDLE m_hStopEvent;
  pthread_t m_threadId;
  unsigned int (*m_fn)(void*);
  void* m_arg;
  CVThread* m_self;
  char m_name[16];  // the thread names itself before its start is reported

  State m_state;               // guarded by m_cs
  unsigned long m_generation;  // threads started so far; guarded by m_cs
  std::mutex m_startLock;      // the started flag and the end of joins
  std::condition_variable m_startCv;
  unsigned long m_joined;  // generation of the last thread joined; guarded by m_startLock
};
