// The threads HTTP sessions run on. A session's request thread is taken from here when the
// session starts and given back when its body returns, instead of a thread being made and
// joined for every connection: on a busy machine making, starting and unmapping a thread
// costs more than answering a small request. Each thread starts its file-system work
// (VFSInitialize) once. Threads left idle for IDLE_MS end; there are never more than the
// sessions running at one time.
//
// Called from the accept loop (Run), from whoever releases a session (Wait) and at a stop
// (EndIdle). One mutex guards the idle threads, the count of threads still ending and every
// job's done flag; it is never held while a job runs.
#pragma once

#include <condition_variable>
#include <cstddef>

class CSessionThreads {
 public:
  static constexpr int IDLE_MS = 10000;
  static constexpr size_t STACK_SIZE = 0x200000;

  // One run of fn(arg); owned by the caller, which must Wait for it before letting it go.
  struct Job {
    unsigned int (*fn)(void*) = nullptr;
    void* arg = nullptr;
    bool started = false;  // Run handed it to a thread
    bool done = false;     // fn returned
    std::condition_variable cv;
  };

  // Starts job on an idle thread or a new one (named "ORVEX"); false when no thread could be
  // had (the job then never runs).
  static bool Run(Job& job);
  // Returns once the job's fn has returned (at once for a job that never started).
  static void Wait(Job& job);
  // Ends the idle threads now, waiting up to timeoutMs until each has finished its clean-up
  // (its file-layer state): a stopped daemon leaves no thread behind, and nothing a thread still
  // uses is destroyed under it once this returns. Threads ending on their own idle time are
  // waited for too.
  static void EndIdle(unsigned int timeoutMs);
  // Threads now, busy, idle or still ending (tests).
  static size_t ThreadCount();
};
