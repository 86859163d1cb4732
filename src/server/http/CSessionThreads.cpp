#include "server/http/CSessionThreads.h"

#include <pthread.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "compat/files/VFSFunctions.h"
#include "compat/threads/Handles.h"

namespace {

struct Worker {
  std::condition_variable cv;
  CSessionThreads::Job* job = nullptr;
};

// Never destroyed: idle threads may still wait on it while the process exits.
struct Pool {
  std::mutex lock;
  std::vector<Worker*> idle;
  size_t threads = 0;
  int ending = 0;                 // EndIdle calls under way: idle threads end at once
  size_t leaving = 0;             // threads off the idle list still running their clean-up
  std::condition_variable ended;  // a thread that left the idle list has finished its clean-up
};

Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

void* WorkerMain(void* p) {
  auto* self = static_cast<Worker*>(p);
  pthread_setname_np(pthread_self(), "ORVEX");
  PopulateThreadHandle();
  // A thread that works on files starts so, once: not again for every session it runs.
  VFSInitialize(0);
  Pool& pool = ThePool();
  std::unique_lock<std::mutex> hold(pool.lock);
  for (;;) {
    CSessionThreads::Job* job = self->job;
    hold.unlock();
    job->fn(job->arg);
    hold.lock();
    job->done = true;
    job->cv.notify_all();
    // From here on the job may be gone.
    self->job = nullptr;
    pool.idle.push_back(self);
    self->cv.wait_for(hold, std::chrono::milliseconds(CSessionThreads::IDLE_MS),
                      [&] { return self->job != nullptr || pool.ending > 0; });
    if (!self->job) {
      // Still idle: leave the list and end.
      for (auto it = pool.idle.begin(); it != pool.idle.end(); ++it) {
        if (*it == self) {
          pool.idle.erase(it);
          break;
        }
      }
      // Counted until its clean-up is over: what the clean-up uses may go once EndIdle returns.
      ++pool.leaving;
      hold.unlock();
      delete self;
      VFSUninitialize();
      hold.lock();
      --pool.leaving;
      --pool.threads;
      pool.ended.notify_all();
      return nullptr;
    }
  }
}

}  // namespace

bool CSessionThreads::Run(Job& job) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  job.started = false;
  job.done = false;
  if (!pool.idle.empty()) {
    Worker* w = pool.idle.back();
    pool.idle.pop_back();
    w->job = &job;
    job.started = true;
    w->cv.notify_one();
    return true;
  }
  auto* w = new Worker;
  w->job = &job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, STACK_SIZE);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, WorkerMain, w);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete w;
    return false;
  }
  ++pool.threads;
  job.started = true;
  return true;
}

void CSessionThreads::Wait(Job& job) {
  Pool& pool = ThePool();
  std::unique_lock<std::mutex> hold(pool.lock);
  job.cv.wait(hold, [&] { return !job.started || job.done; });
}

void CSessionThreads::EndIdle(unsigned int timeoutMs) {
  Pool& pool = ThePool();
  std::unique_lock<std::mutex> hold(pool.lock);
  ++pool.ending;
  for (Worker* w : pool.idle) w->cv.notify_one();
  pool.ended.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                      [&] { return pool.idle.empty() && pool.leaving == 0; });
  --pool.ending;
}

size_t CSessionThreads::ThreadCount() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  return pool.threads;
}
