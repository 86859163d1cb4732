// The request thread pool at a stop: EndIdle returns only once the idle threads it ends have
// finished their file-layer clean-up, or when its time limit is up.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "TestKit.h"
#include "compat/files/CVFSCacheManager.h"
#include "compat/threads/CAutoLock.h"
#include "server/http/CSessionThreads.h"

namespace {

unsigned int Nothing(void*) { return 0; }

TEST(CSessionThreads, EndIdleWaitsUntilTheEndingThreadsHaveCleanedUp) {
  CSessionThreads::Job job;
  job.fn = Nothing;
  ASSERT_TRUE(CSessionThreads::Run(job));
  CSessionThreads::Wait(job);
  ASSERT_EQ(CSessionThreads::ThreadCount(), 1u);  // idle, waiting for the next session

  // The thread's clean-up (leaving the file cache's subscribers) is held up at that list's lock.
  std::optional<CAutoLock> held;
  held.emplace(CVFSCacheManager::c_clSubscriberLock, 1);

  // The time limit is kept: back with the thread still ending.
  CSessionThreads::EndIdle(100);
  EXPECT_EQ(CSessionThreads::ThreadCount(), 1u);

  // A stop without a near limit is not back before the clean-up is over.
  std::atomic<bool> released{false}, returned{false}, releasedAtReturn{false};
  std::atomic<size_t> threadsAtReturn{99};
  std::thread stopper([&] {
    CSessionThreads::EndIdle(60000);
    releasedAtReturn = released.load();
    threadsAtReturn = CSessionThreads::ThreadCount();
    returned = true;
  });
  EXPECT_FALSE(testkit::WaitUntil([&] { return returned.load(); }, 300));
  released = true;
  held.reset();
  EXPECT_TRUE(testkit::WaitUntil([&] { return returned.load(); }, 10000));
  stopper.join();
  EXPECT_TRUE(releasedAtReturn);
  EXPECT_EQ(threadsAtReturn.load(), 0u);
}

}  // namespace
