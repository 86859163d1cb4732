#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/strings/CString.h"

namespace {

constexpr int kThreads = 8;

// Starts the workers together so that they really overlap.
template <class Fn>
void RunTogether(int threads, Fn fn) {
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      fn(t);
    });
  }
  for (auto& w : workers) w.join();
}

}  // namespace

TEST(CStringConcurrency, CopiesOfOneBufferAreUsedAndChangedOnManyThreads) {
  for (int length : {5, 64, 65, 300, 513}) {
    const CString source('s', length);
    std::atomic<bool> ok{true};
    RunTogether(kThreads, [&](int t) {
      for (int i = 0; i < 2000; ++i) {
        CString copy = source;  // shares the buffer
        CString other;
        other = copy;
        if (i % 3 == 0) {
          copy.MakeUpper();  // copies first: the source stays as it was
          if (copy != CString('S', length)) ok = false;
        } else if (i % 3 == 1) {
          other += static_cast<char>('a' + t);
          if (other.GetLength() != length + 1 || other.Right(1)[0] != 'a' + t) ok = false;
        } else {
          other.Format("%s%d", static_cast<const char*>(other), t);
        }
        if (source.GetLength() != length || source[length - 1] != 's') ok = false;
      }
    });
    EXPECT_TRUE(ok.load()) << length;
    EXPECT_EQ(source, CString('s', length));
    EXPECT_EQ((reinterpret_cast<const CStringData*>(static_cast<const char*>(source)) - 1)->nRefs.load(), 1);
  }
}

TEST(CStringConcurrency, StringsHandedBetweenThreadsAreReleasedOnce) {
  // Each round every thread keeps a copy of a shared string and drops it at the same time as
  // the others: exactly one of them frees the buffer.
  std::mutex lock;
  std::vector<CString> slots(kThreads);
  std::atomic<bool> ok{true};
  RunTogether(kThreads, [&](int t) {
    for (int i = 0; i < 3000; ++i) {
      CString mine;
      mine.Format("%d:%d:%s", t, i, i % 2 ? "short" : static_cast<const char*>(CString('x', 200)));
      CString taken;
      {
        std::lock_guard<std::mutex> guard(lock);
        taken = slots[(t + 1) % kThreads];  // a string another thread made
        slots[t] = mine;                    // ours, shared with the slot
      }
      CString kept = taken;
      kept.Replace(":", "/");  // copy on write of a buffer other threads may still hold
      if (!taken.IsEmpty() && taken.Find(':') < 0) ok = false;
      if (mine.Find(':') < 0) ok = false;
    }
  });
  EXPECT_TRUE(ok.load());
}

TEST(CStringConcurrency, PoolsServeManyThreadsAtOnce) {
  std::atomic<bool> ok{true};
  RunTogether(kThreads, [&](int t) {
    std::vector<CString> held;
    for (int i = 0; i < 4000; ++i) {
      int length = 1 + (i * 37 + t * 11) % 600;  // every pool and the heap
      held.emplace_back(static_cast<char>('a' + t), length);
      if (held.size() > 50) {
        for (const CString& s : held)
          if (s[0] != 'a' + t || s[s.GetLength() - 1] != 'a' + t) ok = false;
        held.clear();
      }
    }
  });
  EXPECT_TRUE(ok.load());
}
