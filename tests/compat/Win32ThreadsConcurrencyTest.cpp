/*
 * Checks the Win32-style thread layer on pthreads. _beginthreadex starts a detached thread whose
 * handle record can still be read afterwards. Thread ids equal kernel thread ids. Thread
 * priorities are set and read back through CVThread workers. Thread calls given a non-thread
 * handle fail and log. GetUserName reports the passwd entry of the current user.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <pwd.h>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

#include "TestKit.h"
#include "compat/CVThread.h"
#include "compat/Events.h"
#include "compat/Waits.h"
#include "compat/Win32Threads.h"

TEST(Win32ThreadsConcurrency, BeginThreadExRunsDetachedAndItsHandleOutlivesIt) {
  struct Seen {
    std::atomic<unsigned> tid{0};  // the last touch of the detached thread
  } seen;
  auto body = [](void* p) -> unsigned {
    static_cast<Seen*>(p)->tid = GetCurrentThreadId();
    return 0;
  };
  unsigned threadId = 0;
  uintptr_t handle = _beginthreadex(nullptr, 0, body, &seen, 0, &threadId);
  ASSERT_NE(handle, (uintptr_t)-1);
  while (seen.tid.load() == 0) std::this_thread::yield();
  EXPECT_NE(threadId, 0u);
  EXPECT_EQ(seen.tid.load(), threadId);
  // The record stays readable after the thread is gone.
  HandleRecord* record = HandleOf(reinterpret_cast<HANDLE>(handle), HANDLE_THREAD);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->thread.tid, threadId);
  EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(handle)));

  testkit::JournalCapture journal;
  // A stack size of 1 is refused: the call returns -1 and logs once.
  EXPECT_EQ(_beginthreadex(nullptr, 1, body, &seen, 0, nullptr), (uintptr_t)-1);  // stack too small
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
  // The id from GetCurrentThreadId is the kernel thread id.
  EXPECT_EQ((long)seen.tid, seen.kernelTid);
  EXPECT_TRUE(seen.setNormal);
  // Setting 4 succeeds and reads back as 3, while 9 is refused.
  EXPECT_EQ(seen.priority, 3);
  EXPECT_FALSE(seen.setUnmapped);

  testkit::JournalCapture journal;
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(SetThreadPriority(event, 4));
  EXPECT_EQ(GetThreadPriority(event), 0);
  EXPECT_FALSE(TerminateThread(event, 0));
  // An event is not a thread handle. The set fails, the get gives 0 and the terminate fails, and
  // two of these calls log the matched message.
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
  // The size returned counts the terminator.
  EXPECT_EQ(size, expected.size() + 1);
  unsigned tight = (unsigned)expected.size();  // no room for the terminator
  // A buffer exactly the name's length is too small, and the call fails.
  EXPECT_FALSE(GetUserName(name, &tight));
  // Error code 5 yields no message text.
  EXPECT_TRUE(GetSystemErrMessage(5).IsEmpty());
}
