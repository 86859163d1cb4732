/*
 * Checks the event, mutex and wait calls under real threads. One set of an auto-reset event must
 * release one waiter, and a manual-reset event must stay set. Racing named creates and closes must
 * never fail, a signal must not end an infinite wait, and a mutex held by another thread must time
 * out. Setting an event must also order plain memory writes before the wait returns, and
 * concurrent duplicates of one handle must all succeed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <vector>

#include "compat/threads/Events.h"
#include "compat/threads/Waits.h"

TEST(EventsConcurrency, OneSignalOfAnAutoResetEventReleasesExactlyOneWaiter) {
  // The second argument FALSE makes this event auto-reset, and it starts unset.
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // The stop event is manual-reset, so one set releases every waiter still blocked.
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&] {
      HANDLE both[2] = {e, stop};
      // Index 0 is the auto-reset event, while waiters freed by stop return 1 and are not counted.
      if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == 0) released++;
    });
  }
  for (int round = 1; round <= 3; ++round) {
    SetEvent(e);
    // Wait until the one released waiter was counted.
    while (released.load() < round) std::this_thread::yield();
  }
  SetEvent(stop);
  for (auto& t : waiters) t.join();
  // Three sets released exactly three waiters out of eight.
  EXPECT_EQ(released.load(), 3);
  CloseHandle(e);
  CloseHandle(stop);
}

TEST(EventsConcurrency, SetFromAnotherThreadWakesAnInfiniteWait) {
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // The set may land before or after the wait begins, and the wait must return either way.
  std::thread setter([e] { SetEvent(e); });
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(e);
}

TEST(EventsConcurrency, NamedCreateAndCloseRaceNeverRevivesAFreedRecord) {
  std::vector<std::thread> threads;
  std::atomic<bool> ok{true};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // All four threads use the same name, so each create either makes the record or joins one
        // that another thread holds.
        HANDLE h = CreateEvent(nullptr, TRUE, FALSE, "Racy");
        if (!h) {
          ok = false;
          return;
        }
        SetEvent(h);
        // The event is manual-reset, so the set is still visible to the zero-timeout wait.
        if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) ok = false;
        // The first create of a record leaves a dictionary reference: drop both when we made it.
        bool made = GetLastError() == 0;
        CloseHandle(h);
        if (made) CloseHandle(h);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(ok.load());
}

namespace {
void OnUsr1(int) {}
}  // namespace

TEST(EventsConcurrency, ASignalDuringAWaitDoesNotEndIt) {
  struct sigaction sa {};
  sa.sa_handler = OnUsr1;  // no SA_RESTART: poll sees EINTR
  sigaction(SIGUSR1, &sa, nullptr);
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> result{12345};
  std::atomic<bool> waiting{false};
  std::thread waiter([&] {
    waiting = true;
    result = WaitForSingleObject(e, INFINITE);
  });
  while (!waiting) std::this_thread::yield();
  // Signals keep arriving while the waiter blocks, and none may end its infinite wait.
  for (int i = 0; i < 20 && result == 12345u; ++i) {
    pthread_kill(waiter.native_handle(), SIGUSR1);
    std::this_thread::yield();
  }
  // The result is still the seed value, so the interrupted wait went on instead of returning.
  EXPECT_EQ(result.load(), 12345u);
  SetEvent(e);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  CloseHandle(e);
}

TEST(EventsConcurrency, MutexHeldByAnotherThreadTimesOut) {
  HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
  HANDLE taken = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    WaitForSingleObject(m, INFINITE);
    SetEvent(taken);
    WaitForSingleObject(release, INFINITE);
    ReleaseMutex(m);
  });
  WaitForSingleObject(taken, INFINITE);
  // The holder owns the mutex, so a 50 ms wait must time out.
  EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);
  SetEvent(release);
  holder.join();
  // Once released and with the holder joined, the mutex is free for this thread.
  EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_OBJECT_0);
  ReleaseMutex(m);
  CloseHandle(m);
  CloseHandle(taken);
  CloseHandle(release);
}

TEST(EventsConcurrency, DataWrittenBeforeSetIsVisibleAfterTheWait) {
  // A plain (non-atomic) hand-off through an event, as every worker of the server does it;
  // the ThreadSanitizer build checks that the event orders the two accesses.
  HANDLE ready = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  int payload = 0;
  std::thread producer([&] {
    payload = 42;
    SetEvent(ready);
  });
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(payload, 42);
  producer.join();
  CloseHandle(ready);
}

TEST(EventsConcurrency, DuplicatesFromManyThreadsShareTheProcessRecordSafely) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> duplicated{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        HANDLE copy = nullptr;
        // Four threads duplicate the same event at once and close each copy right away, so the
        // shared record is taken and released concurrently.
        if (DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
          ++duplicated;
          CloseHandle(copy);
        }
      }
    });
  for (std::thread& t : threads) t.join();
  // Four threads times 200 loops means every duplicate succeeded.
  EXPECT_EQ(duplicated.load(), 800);
  // The original handle stays valid after all of its copies were closed.
  EXPECT_TRUE(CloseHandle(event));
}
