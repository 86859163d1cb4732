#include <gtest/gtest.h>

#include <atomic>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "TestKit.h"
#include "compat/threads/CVThread.h"
#include "compat/threads/Events.h"
#include "compat/threads/Waits.h"
#include "compat/threads/Win32Threads.h"

namespace {

// A _beginthreadex thread that runs until its event is set.
struct Held {
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<unsigned> tid{0};
  std::atomic<bool> done{false};
  ~Held() { CloseHandle(release); }
  static unsigned Body(void* p) {
    auto* h = static_cast<Held*>(p);
    h->tid = GetCurrentThreadId();
    WaitForSingleObject(h->release, INFINITE);
    h->done = true;
    return 0;
  }
};

}  // namespace

TEST(Win32ThreadsConcurrency, BeginThreadExRunsDetachedAndItsHandleKnowsWhenItEnded) {
  testkit::JournalCapture journal;
  Held first;
  unsigned threadId = 0;
  auto handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Held::Body, &first, 0, &threadId));
  ASSERT_NE(handle, reinterpret_cast<HANDLE>(-1));
  EXPECT_NE(threadId, 0u);
  // The thread id handed back is the one the thread itself sees.
  EXPECT_TRUE(testkit::WaitUntil([&] { return first.tid.load() != 0; }, 10000));
  EXPECT_EQ(first.tid.load(), threadId);
  EXPECT_EQ(GetThreadPriority(handle), 3);
  EXPECT_TRUE(CloseHandle(handle));  // thread handles are never closed
  SetEvent(first.release);

  // Once the thread is gone its handle is refused: the C library hands its pthread_t to the
  // next thread, which the stale handle must not reach.
  SetLastError(0);
  testkit::WaitUntil([&] { return GetThreadPriority(handle) == 0; }, 10000);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  Held second;
  auto fresh = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Held::Body, &second, 0, nullptr));
  ASSERT_NE(fresh, reinterpret_cast<HANDLE>(-1));
  struct Call {
    const char* name;
    BOOL (*call)(HANDLE);
  };
  const Call calls[] = {{"TerminateThread", [](HANDLE h) { return TerminateThread(h, 0); }},
                        {"SetThreadPriority", [](HANDLE h) { return SetThreadPriority(h, 1); }}};
  for (const Call& c : calls) {
    SetLastError(0);
    EXPECT_FALSE(c.call(handle)) << c.name;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE) << c.name;
  }
  EXPECT_EQ(GetThreadPriority(fresh), 3);  // neither cancelled nor made idle
  SetEvent(second.release);
  EXPECT_TRUE(testkit::WaitUntil([&] { return second.done.load(); }, 10000));

  // A start on a machine that is merely busy is not worth a line.
  EXPECT_TRUE(journal.Matching("thread took").empty());
  EXPECT_EQ(_beginthreadex(nullptr, 1, &Held::Body, &first, 0, nullptr), (uintptr_t)-1);  // stack too small
  EXPECT_EQ(journal.Matching("_beginthreadex: Fail to set stacksize").size(), 1u);
}

TEST(Win32ThreadsConcurrency, IdentityAndPriorityOfAWorker) {
  EXPECT_EQ(GetCurrentProcessId(), (DWORD)getpid());
  struct Seen {
    DWORD tid = 0;
    long kernelTid = 0;
    BOOL setNormal = FALSE, setUnmapped = TRUE;
    int priority = 0;
  } seen;
  auto body = [](void* p) -> unsigned {
    auto* s = static_cast<Seen*>(p);
    s->tid = GetCurrentThreadId();
    s->kernelTid = syscall(SYS_gettid);
    s->setNormal = SetThreadPriority(GetCurrentThread(), 4);
    s->priority = GetThreadPriority(GetCurrentThread());
    s->setUnmapped = SetThreadPriority(GetCurrentThread(), 9);
    return 0;
  };
  {
    CVThread thread(nullptr);
    ASSERT_TRUE(thread.StartThread(body, &seen, 4, "ORVEX"));
  }  // joined
  EXPECT_EQ((long)seen.tid, seen.kernelTid);
  EXPECT_TRUE(seen.setNormal);
  EXPECT_EQ(seen.priority, 3);
  EXPECT_FALSE(seen.setUnmapped);

  testkit::JournalCapture journal;
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(SetThreadPriority(event, 4));
  EXPECT_EQ(GetThreadPriority(event), 0);
  EXPECT_FALSE(TerminateThread(event, 0));
  EXPECT_EQ(journal.Matching("bad hanlde").size(), 2u);
  CloseHandle(event);
}

TEST(Win32Threads, UserName) {
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::string expected = pw->pw_name;
  char name[256];
  unsigned size = sizeof name;
  ASSERT_TRUE(GetUserName(name, &size));
  EXPECT_EQ(std::string(name), expected);
  EXPECT_EQ(size, expected.size() + 1);
  unsigned tight = (unsigned)expected.size();  // no room for the terminator
  EXPECT_FALSE(GetUserName(name, &tight));
  EXPECT_TRUE(GetSystemErrMessage(5).IsEmpty());
}
