#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

#include "compat/CVThread.h"
#include "compat/Events.h"
#include "compat/Waits.h"

namespace {

// A worker loop as the system writes them: run until the stop event is set.
struct Loop {
  CVThread* thread = nullptr;
  HANDLE running = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE ended = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> rounds{0};
  ~Loop() {
    CloseHandle(running);
    CloseHandle(ended);
  }

  static unsigned Run(void* p) {
    auto* self = static_cast<Loop*>(p);
    SetEvent(self->running);
    while (!self->thread->BreakThreadLoop(1000)) self->rounds++;
    SetEvent(self->ended);  // the last touch of the loop object
    return 0;
  }
};

}  // namespace

TEST(CVThreadConcurrency, StartsNamedWithTwoMiBStackAndTheCreatorsScheduling) {
  struct Seen {
    char name[16] = {};
    size_t stack = 0;
    int policy = -1;
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  } seen;
  CVThread thread(nullptr);
  auto body = [](void* p) -> unsigned {
    auto* s = static_cast<Seen*>(p);
    pthread_getname_np(pthread_self(), s->name, sizeof s->name);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &s->stack);
    pthread_attr_destroy(&attr);
    sched_param param;
    pthread_getschedparam(pthread_self(), &s->policy, &param);
    SetEvent(s->done);
    return 0;
  };
  int creatorPolicy;
  sched_param creatorParam;
  pthread_getschedparam(pthread_self(), &creatorPolicy, &creatorParam);

  ASSERT_TRUE(thread.StartThread(body, &seen, 4, "ORVEX"));
  EXPECT_TRUE(thread.IsThreadRunning());  // at once: the start is synchronous
  EXPECT_FALSE(pthread_equal(thread.GetThreadId(), (pthread_t)-1));
  ASSERT_EQ(WaitForSingleObject(seen.done, INFINITE), WAIT_OBJECT_0);
  EXPECT_STREQ(seen.name, "ORVEX");
  EXPECT_GE(seen.stack, (size_t)0x200000);
  EXPECT_LT(seen.stack, (size_t)0x200000 + 0x10000);
  EXPECT_EQ(seen.policy, creatorPolicy);  // priority 4 with FIFO is recorded, not applied
  thread.StopThread(0);
  EXPECT_FALSE(thread.IsThreadRunning());
  EXPECT_TRUE(pthread_equal(thread.GetThreadId(), (pthread_t)-1));
  CloseHandle(seen.done);
}

TEST(CVThreadConcurrency, StopEndsTheLoopAndARestartRunsAgain) {
  Loop loop;
  CVThread thread(nullptr);
  loop.thread = &thread;
  thread.StopThread(0);  // never started: nothing to do
  ASSERT_TRUE(thread.StartThread(&Loop::Run, &loop, 4, "ORVEX"));
  ASSERT_EQ(WaitForSingleObject(loop.running, INFINITE), WAIT_OBJECT_0);
  thread.StopThread(0);
  thread.StopThread(0);  // second stop: nothing left to do
  EXPECT_FALSE(thread.IsThreadRunning());
  EXPECT_EQ(WaitForSingleObject(thread.GetStopEvent(), 0), WAIT_OBJECT_0);  // stays set

  // The owner resets the event to start again; the start waits for the new thread.
  ResetEvent(loop.running);
  ResetEvent(thread.GetStopEvent());
  ASSERT_TRUE(thread.StartThread(&Loop::Run, &loop, 4, "ORVEX"));
  EXPECT_TRUE(thread.IsThreadRunning());
  ASSERT_EQ(WaitForSingleObject(loop.running, INFINITE), WAIT_OBJECT_0);
  // The destructor stops it.
}

TEST(CVThreadConcurrency, SharedStopEventOutlivesTheCallersHandle) {
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  Loop loop;
  CVThread thread(stop);
  loop.thread = &thread;
  EXPECT_EQ(thread.GetStopEvent(), stop);
  ASSERT_TRUE(thread.StartThread(&Loop::Run, &loop, 4, "ORVEX"));
  ASSERT_EQ(WaitForSingleObject(loop.running, INFINITE), WAIT_OBJECT_0);
  EXPECT_FALSE(thread.BreakThreadLoop(0));  // time out: the loop goes on
  SetEvent(stop);  // the caller's handle ends the worker's wait
  EXPECT_TRUE(thread.BreakThreadLoop(0));
  EXPECT_TRUE(CloseHandle(stop));  // the thread object still holds a reference
  EXPECT_TRUE(thread.BreakThreadLoop(0));
  thread.StopThread(0);
  EXPECT_FALSE(thread.IsThreadRunning());
}

TEST(CVThreadConcurrency, AThreadThatStopsItselfIsDetached) {
  // Under ThreadSanitizer a thread that ends without being joined or detached is reported.
  struct Self {
    CVThread thread;
    HANDLE stopped = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    BOOL runningAfterStop = TRUE;
  } self;
  auto body = [](void* p) -> unsigned {
    auto* s = static_cast<Self*>(p);
    s->thread.StopThread(0);  // returns at once: it cannot wait for itself
    s->runningAfterStop = s->thread.IsThreadRunning();
    SetEvent(s->stopped);
    return 0;
  };
  for (int i = 0; i < 20; ++i) {
    ResetEvent(self.thread.GetStopEvent());
    ResetEvent(self.stopped);
    ASSERT_TRUE(self.thread.StartThread(body, &self, 4, "ORVEX"));
    ASSERT_EQ(WaitForSingleObject(self.stopped, INFINITE), WAIT_OBJECT_0);
    EXPECT_FALSE(self.runningAfterStop);
    EXPECT_FALSE(self.thread.IsThreadRunning());
    self.thread.StopThread(0);  // nothing left to join
  }
  CloseHandle(self.stopped);
}

TEST(CVThreadConcurrency, ConcurrentStopsJoinOnceAndBothWaitForTheEnd) {
  for (int round = 0; round < 30; ++round) {
    struct Worker {
      CVThread* thread;
      HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
      std::atomic<bool> ended{false};
    } w;
    CVThread thread(nullptr);
    w.thread = &thread;
    auto body = [](void* p) -> unsigned {
      auto* s = static_cast<Worker*>(p);
      while (!s->thread->BreakThreadLoop(1000)) {
      }
      WaitForSingleObject(s->release, INFINITE);  // end only once both stoppers are on their way
      s->ended = true;
      return 0;
    };
    ASSERT_TRUE(thread.StartThread(body, &w, 4, "ORVEX"));
    std::atomic<int> calling{0};
    std::atomic<int> sawEnd{0};
    std::vector<std::thread> stoppers;
    for (int i = 0; i < 2; ++i) {
      stoppers.emplace_back([&] {
        calling++;
        thread.StopThread(0);
        if (w.ended.load()) sawEnd++;
      });
    }
    while (calling.load() < 2) std::this_thread::yield();
    SetEvent(w.release);
    for (auto& t : stoppers) t.join();
    EXPECT_EQ(sawEnd.load(), 2) << round;  // neither returned before the thread ended
    EXPECT_FALSE(thread.IsThreadRunning());
    CloseHandle(w.release);
  }
}

TEST(CVThreadConcurrency, StartingAgainWithoutAStopLetsTheEarlierThreadGo) {
  Loop first;
  Loop second;
  CVThread thread(nullptr);
  first.thread = &thread;
  second.thread = &thread;
  ASSERT_TRUE(thread.StartThread(&Loop::Run, &first, 4, "ORVEX"));
  ASSERT_EQ(WaitForSingleObject(first.running, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(thread.StartThread(&Loop::Run, &second, 4, "ORVEX"));
  ASSERT_EQ(WaitForSingleObject(second.running, INFINITE), WAIT_OBJECT_0);
  thread.StopThread(0);  // both share the stop event; the second is joined, the first detached
  EXPECT_FALSE(thread.IsThreadRunning());
  EXPECT_EQ(WaitForSingleObject(second.ended, 0), WAIT_OBJECT_0);
  // The first thread ends on its own through the shared event.
  EXPECT_EQ(WaitForSingleObject(first.ended, INFINITE), WAIT_OBJECT_0);
}

TEST(CVThreadConcurrency, GetAutoLockHoldsTheObjectLock) {
  CVThread thread(nullptr);
  std::atomic<bool> answered{false};
  std::thread other;
  {
    CAutoLock lock = thread.GetAutoLock();
    other = std::thread([&] {
      thread.IsThreadRunning();  // waits for the lock
      answered = true;
    });
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_FALSE(answered.load());
  }
  other.join();
  EXPECT_TRUE(answered.load());
}
