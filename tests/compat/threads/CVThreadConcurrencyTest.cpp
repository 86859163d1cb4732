#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

#include "compat/threads/CVThread.h"
#include "compat/threads/Events.h"
#include "compat/threads/Waits.h"

namespace {

// Hand-offs between test threads use atomics: the sanitizer does not take an event's
// descriptor for synchronisation, and a thread that is never joined must not touch its
// handshake after the test moved on.
void Await(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::yield();
}

// A worker loop as the system writes them: run until the stop event is set.
struct Loop {
  CVThread* thread = nullptr;
  std::atomic<bool> running{false};
  std::atomic<bool> ended{false};

  static unsigned Run(void* p) {
    auto* self = static_cast<Loop*>(p);
    self->running = true;
    while (!self->thread->BreakThreadLoop(1000)) {
    }
    self->ended = true;  // the last touch of the loop object
    return 0;
  }
};

}  // namespace

TEST(CVThreadConcurrency, StartsNamedWithTwoMiBStackAndTheCreatorsScheduling) {
  struct Seen {
    char name[16] = {};
    size_t stack = 0;
    int policy = -1;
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
    return 0;
  };
  int creatorPolicy;
  sched_param creatorParam;
  pthread_getschedparam(pthread_self(), &creatorPolicy, &creatorParam);

  ASSERT_TRUE(thread.StartThread(body, &seen, 4, "ORVEX"));
  EXPECT_TRUE(thread.IsThreadRunning());  // at once: the start is synchronous
  EXPECT_FALSE(pthread_equal(thread.GetThreadId(), (pthread_t)-1));
  thread.StopThread(0);  // joined: what it saw can be read
  EXPECT_FALSE(thread.IsThreadRunning());
  EXPECT_TRUE(pthread_equal(thread.GetThreadId(), (pthread_t)-1));
  EXPECT_STREQ(seen.name, "ORVEX");
  // 2 MiB asked for; the C library may hand out a cached stack of up to four times that.
  EXPECT_GE(seen.stack, (size_t)0x200000);
  EXPECT_LE(seen.stack, (size_t)0x800000);
  EXPECT_EQ(seen.policy, creatorPolicy);  // priority 4 with FIFO is recorded, not applied
}

TEST(CVThreadConcurrency, StopEndsTheLoopAndARestartRunsAgain) {
  Loop loop;
  CVThread thread(nullptr);
  loop.thread = &thread;
  thread.StopThread(0);  // never started: nothing to do
  ASSERT_TRUE(thread.StartThread(&Loop::Run, &loop, 4, "ORVEX"));
  Await(loop.running);
  thread.StopThread(0);
  thread.StopThread(0);  // second stop: nothing left to do
  EXPECT_FALSE(thread.IsThreadRunning());
  EXPECT_EQ(WaitForSingleObject(thread.GetStopEvent(), 0), WAIT_OBJECT_0);  // stays set

  // The owner resets the event to start again; the start waits for the new thread.
  loop.running = false;
  ResetEvent(thread.GetStopEvent());
  ASSERT_TRUE(thread.StartThread(&Loop::Run, &loop, 4, "ORVEX"));
  EXPECT_TRUE(thread.IsThreadRunning());
  Await(loop.running);
  // The destructor stops it.
}

TEST(CVThreadConcurrency, SharedStopEventOutlivesTheCallersHandle) {
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  Loop loop;
  CVThread thread(stop);
  loop.thread = &thread;
  EXPECT_EQ(thread.GetStopEvent(), stop);
  ASSERT_TRUE(thread.StartThread(&Loop::Run, &loop, 4, "ORVEX"));
  Await(loop.running);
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
    std::atomic<bool> stopped{false};
    std::atomic<bool> runningAfterStop{true};
  } self;
  auto body = [](void* p) -> unsigned {
    auto* s = static_cast<Self*>(p);
    s->thread.StopThread(0);  // returns at once: it cannot wait for itself
    s->runningAfterStop = s->thread.IsThreadRunning();
    s->stopped = true;
    return 0;
  };
  for (int i = 0; i < 20; ++i) {
    ResetEvent(self.thread.GetStopEvent());
    self.stopped = false;
    ASSERT_TRUE(self.thread.StartThread(body, &self, 4, "ORVEX"));
    Await(self.stopped);
    EXPECT_FALSE(self.runningAfterStop.load());
    EXPECT_FALSE(self.thread.IsThreadRunning());
    self.thread.StopThread(0);  // nothing left to join
  }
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
  Await(first.running);
  ASSERT_TRUE(thread.StartThread(&Loop::Run, &second, 4, "ORVEX"));
  Await(second.running);
  thread.StopThread(0);  // both share the stop event; the second is joined, the first detached
  EXPECT_FALSE(thread.IsThreadRunning());
  EXPECT_TRUE(second.ended.load());
  // The first thread ends on its own through the shared event.
  Await(first.ended);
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
