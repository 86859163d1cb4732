#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TestKit.h"
#include "compat/threads/AutoLock.h"
#include "compat/threads/CAutoLock.h"
#include "compat/threads/CClassLocker.h"
#include "compat/threads/CMutex.h"
#include "compat/threads/CMutexrRecursive.h"
#include "compat/threads/Events.h"
#include "compat/threads/Semaphores.h"
#include "compat/threads/Waits.h"

namespace {

// Whether another thread finds the mutex taken.
bool HeldElsewhere(pthread_mutex_t* m) {
  bool held = false;
  std::thread([&] {
    if (pthread_mutex_trylock(m) == 0)
      pthread_mutex_unlock(m);
    else
      held = true;
  }).join();
  return held;
}

// A static destroyed after c_lateLock (its destructor is registered first): in a child that
// asks for it, it takes that lock on the way out, as a static of another file may at exit.
bool g_lockAtExit = false;
struct LateUser {
  LateUser() {}
  ~LateUser();
} g_lateUser;

// Constant initialisation: usable by constructors of other files before this one's run.
constinit CClassLocker c_fileLock;
constinit CClassLocker c_lateLock;

LateUser::~LateUser() {
  if (!g_lockAtExit) return;
  bool taken = false;
  {
    CAutoLock late(c_lateLock, 1);
    CAutoLock again(c_lateLock, 1);
    taken = true;
  }
  _exit(taken && pthread_mutex_trylock(&c_lateLock.mutex) == 0 ? 42 : 1);
}

}  // namespace

TEST(Locks, CAutoLockReleasesWhatItTookAndNothingMore) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  {
    CAutoLock idle(cs, 0);
    EXPECT_FALSE(HeldElsewhere(&cs.mutex));
    EXPECT_EQ(idle.Unlock(), 0u);  // did not lock: must not unlock someone else's hold
  }
  pthread_mutex_lock(&cs.mutex);  // the caller's own hold, outside any holder
  {
    CAutoLock held(cs, 1);
    EXPECT_TRUE(HeldElsewhere(&cs.mutex));
    EXPECT_EQ(held.Unlock(), 0u);
    EXPECT_EQ(held.Unlock(), 0u);  // a second Unlock leaves the caller's hold alone
    EXPECT_TRUE(HeldElsewhere(&cs.mutex));
  }
  EXPECT_TRUE(HeldElsewhere(&cs.mutex));
  pthread_mutex_unlock(&cs.mutex);
  {
    CAutoLock outer(cs, 1);
    CAutoLock inner(cs, 1);  // recursive
  }
  EXPECT_FALSE(HeldElsewhere(&cs.mutex));
  pthread_mutex_destroy(&cs.mutex);
  pthread_mutexattr_destroy(&cs.attr);
}

TEST(Locks, ClassLockerIsRecursiveAndUsableThroughCAutoLock) {
  {
    CAutoLock a(c_fileLock, 1);
    CAutoLock b(c_fileLock, 1);
    EXPECT_TRUE(HeldElsewhere(&c_fileLock.mutex));
  }
  EXPECT_FALSE(HeldElsewhere(&c_fileLock.mutex));
  // Still usable after its destructor ran (a static destructor of another file at exit).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_lockAtExit = true;
    exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(Locks, MutexesAndAutoLock) {
  CMutex plain;
  EXPECT_TRUE(plain.Lock());
  EXPECT_TRUE(HeldElsewhere(plain.GetMutex()));
  EXPECT_TRUE(plain.UnLock());
  {
    AutoLock guard(&plain);
    EXPECT_TRUE(HeldElsewhere(plain.GetMutex()));
  }
  EXPECT_FALSE(HeldElsewhere(plain.GetMutex()));
  { AutoLock none(nullptr); }

  CMutexrRecursive recursive;
  EXPECT_TRUE(recursive.Lock());
  EXPECT_TRUE(recursive.Lock());
  EXPECT_TRUE(recursive.UnLock());
  EXPECT_TRUE(HeldElsewhere(recursive.GetMutex()));
  EXPECT_TRUE(recursive.UnLock());
  EXPECT_FALSE(HeldElsewhere(recursive.GetMutex()));
}

TEST(Locks, SemaphoreCountsPostsAndRefusesBadInput) {
  testkit::JournalCapture journal;
  HANDLE s = CreateSemaphore(nullptr, 1, 10, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);

  long previous = 99;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(journal.Matching("Previous count value not available").size(), 1u);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);

  EXPECT_TRUE(ReleaseSemaphore(s, 0, nullptr));  // logged, nothing posted
  EXPECT_EQ(journal.Matching("lReleaseCount must be > 0").size(), 1u);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(s));

  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(event, 1, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  CloseHandle(event);

  EXPECT_EQ(CreateSemaphore(nullptr, -1, 10, nullptr), nullptr);
  EXPECT_EQ(journal.Matching("Fail to create native semaphore").size(), 1u);
  HANDLE named = CreateSemaphore(nullptr, 0, 1, "name");
  EXPECT_NE(named, nullptr);
  EXPECT_EQ(journal.Matching("Named Semaphore not supported").size(), 1u);
  CloseHandle(named);
}
