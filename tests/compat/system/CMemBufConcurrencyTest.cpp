#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "compat/system/CMemBuf.h"

// The live fan-out: the producer fills a buffer and hands it to consumers on other threads,
// each takes its own reference, reads under the lock and gives it back; the last one out
// deletes it (the sanitizers check the count and the reads).
TEST(CMemBufConcurrency, ReferencesTakenAndReleasedAcrossThreads) {
  constexpr int kConsumers = 6;
  constexpr int kFrames = 300;
  std::atomic<CMemBuf*> slots[kConsumers];
  for (auto& s : slots) s.store(nullptr);
  std::atomic<bool> done{false};
  std::atomic<long> checked{0};
  std::atomic<long> torn{0};

  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      for (;;) {
        CMemBuf* frame = slots[c].exchange(nullptr);
        if (!frame) {
          if (done.load()) return;
          std::this_thread::yield();
          continue;
        }
        frame->Lock();
        const unsigned char* bytes = frame->GetBuffer();
        const unsigned size = frame->GetBufferSize();
        bool same = true;
        for (unsigned i = 1; i < size; ++i) same = same && bytes[i] == bytes[0];
        frame->Unlock();
        (same ? checked : torn)++;
        CMemBuf::DestroyInstance(frame);
      }
    });
  }

  for (int f = 0; f < kFrames; ++f) {
    CMemBuf* frame = nullptr;
    CMemBuf::GetInstance(frame, 4096, nullptr);
    std::vector<unsigned char> picture(4096, (unsigned char)f);
    frame->SetBuffer(picture.data(), 4096);
    for (int c = 0; c < kConsumers; ++c) {
      CMemBuf* ref = frame;
      CMemBuf::GetInstance(ref, 0, nullptr);
      // A consumer keeps only the newest frame: an older one still waiting is given back.
      if (CMemBuf* old = slots[c].exchange(ref)) CMemBuf::DestroyInstance(old);
    }
    CMemBuf::DestroyInstance(frame);
  }
  done = true;
  for (auto& t : consumers) t.join();
  for (auto& s : slots)
    if (CMemBuf* left = s.exchange(nullptr)) CMemBuf::DestroyInstance(left);
  EXPECT_GT(checked.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

TEST(CMemBufConcurrency, HoldersAskingForTheSameDerivedBytesAtOnceShareOneMake) {
  constexpr int kHolders = 8;
  CMemBuf* frame = nullptr;
  CMemBuf::GetInstance(frame, 16, nullptr);
  std::atomic<int> made{0};
  std::vector<CMemBuf::Derived> got(kHolders);
  std::vector<std::thread> threads;
  for (int i = 0; i < kHolders; ++i) {
    CMemBuf* ref = frame;
    CMemBuf::GetInstance(ref, 0, nullptr);
    threads.emplace_back([&, i, ref]() mutable {
      got[i] = ref->GetDerived("jpeg 75", [&] {
        ++made;
        return std::vector<unsigned char>(1000, static_cast<unsigned char>(i));
      });
      CMemBuf::DestroyInstance(ref);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  CMemBuf::DestroyInstance(frame);
}
