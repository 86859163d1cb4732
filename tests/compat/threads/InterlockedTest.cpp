/*
 * Checks the values returned by InterlockedExchange, Increment, Decrement and CompareExchange on a
 * volatile long, first on one thread and then with eight threads racing on a counter and on a
 * single claim slot.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "compat/threads/Interlocked.h"

TEST(Interlocked, ResultsOfEachOperation) {
  volatile long v = 5;
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedIncrement(&v), 10);
  EXPECT_EQ(InterlockedDecrement(&v), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);  // no match: unchanged
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);  // match: swapped
  EXPECT_EQ(v, 1);
  volatile long big = 0x7FFFFFFF;  // 64-bit: no wrap at 32 bits
  EXPECT_EQ(InterlockedIncrement(&big), 0x80000000L);
}

TEST(InterlockedConcurrency, CountsAndClaimsAcrossThreads) {
  volatile long counter = 0;
  volatile long owner = 0;
  std::vector<long> claimed(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        // Each iteration nets +1, so a lost read-modify-write would leave the total below 8 ×
        // 20000 = 160000.
        InterlockedIncrement(&counter);
        InterlockedDecrement(&counter);
        InterlockedIncrement(&counter);
      }
      // Exactly one thread wins the claim.
      if (InterlockedCompareExchange(&owner, t + 1, 0) == 0) claimed[t] = 1;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 8 * 20000);
  long winners = 0;
  for (long c : claimed) winners += c;
  EXPECT_EQ(winners, 1);
  EXPECT_NE(owner, 0);
}
