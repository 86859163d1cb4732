/*
 * These tests run the cached VFS write path under several threads. A thread that Subscribes to
 * CVFSCacheManager with hard, critical and soft thresholds gets cached handles (dwCached 1) from
 * VFSCreateFile. Writes on those handles are held in memory and counted by GetCacheSize until the
 * flusher writes them, or until a size query needs the disk. VFSCloseHandle on a cached handle
 * leaves the rest of the writing to the flusher. Once the threads have Unsubscribed, the files are
 * expected to hold everything in order.
 */
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "TestKit.h"
#include "compat/files/CVFSCacheManager.h"
#include "compat/files/VFSFunctions.h"
#include "compat/threads/Waits.h"

namespace {

// Only the three thresholds are set; other settings keep VFSSettings' defaults.
VFSSettings Thresholds(DWORD hard, DWORD critical, DWORD soft) {
  VFSSettings s;
  s.dwHardCacheThreshold = hard;
  s.dwCriticalCacheThreshold = critical;
  s.dwSoftCacheThreshold = soft;
  return s;
}

// Record i of writer w: its size and bytes differ from every neighbour's.
std::string Record(int w, int i) { return std::string(700 + (i * 37) % 3000, (char)('A' + w * 8 + i % 8)); }

LARGE_INTEGER Li(LONGLONG v) {
  LARGE_INTEGER li;
  li.QuadPart = v;
  return li;
}

}  // namespace

TEST(VFSCacheConcurrency, TwoWritersKeepTheirContentThroughTheFlusher) {
  testkit::TempDir dir;
  constexpr int kWriters = 2;
  constexpr int kRecords = 400;
  // The latch makes both threads subscribe before either writes, so their writes overlap with the
  // flusher serving both.
  std::latch subscribed(kWriters);
  std::vector<std::thread> writers;
  std::vector<int> failures(kWriters, 0);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // A small soft threshold keeps the flusher busy while both write.
      ASSERT_TRUE(CVFSCacheManager::Subscribe(Thresholds(64u << 20, 32u << 20, 16u << 10)));
      subscribed.count_down();
      subscribed.wait();
      VFSHANDLE* h = VFSCreateFile((dir / ("w" + std::to_string(w))).c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(h, nullptr);
      // The handle is cached because this thread has subscribed.
      EXPECT_EQ(h->dwCached, 1u);
      for (int i = 0; i < kRecords; ++i) {
        const std::string r = Record(w, i);
        DWORD written = 0;
        // Failures are counted per writer and checked after the threads have joined.
        if (!VFSWriteFile(h, r.data(), (DWORD)r.size(), &written, nullptr) || written != r.size()) ++failures[w];
      }
      EXPECT_TRUE(VFSCloseHandle(h));  // the flusher writes what is left and closes
      CVFSCacheManager::Unsubscribe();
    });
  }
  for (auto& t : writers) t.join();
  // Once both writers have unsubscribed, nothing is left in the cache.
  EXPECT_EQ(CVFSCacheManager::GetCacheSize(), 0u);
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(failures[w], 0);
    std::string expected;
    for (int i = 0; i < kRecords; ++i) expected += Record(w, i);
    EXPECT_TRUE(testkit::ReadFile(dir / ("w" + std::to_string(w))) == expected) << "writer " << w;
  }
}

TEST(VFSCacheConcurrency, CachedDataIsReadableAndSurvivesTheFlusherLeaving) {
  testkit::TempDir dir;
  const std::string path = dir / "f";
  // The soft threshold is never reached: only this thread's own reads and the stop write.
  ASSERT_TRUE(CVFSCacheManager::Subscribe(Thresholds(64u << 20, 32u << 20, 48u << 20)));
  VFSHANDLE* h = VFSCreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->dwCached, 1u);
  const std::string first(100000, '1');
  DWORD n = 0;
  ASSERT_TRUE(VFSWriteFile(h, first.data(), (DWORD)first.size(), &n, nullptr));
  // All 100000 bytes are still held in memory.
  EXPECT_EQ(CVFSCacheManager::GetCacheSize(), 100000u);

  // Measuring and reading see everything written so far.
  LARGE_INTEGER size;
  // The size query writes out the cache first, so the cache drops to 0 and the size includes every
  // write.
  ASSERT_TRUE(VFSGetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 100000);
  EXPECT_EQ(CVFSCacheManager::GetCacheSize(), 0u);
  char buffer[4];
  LARGE_INTEGER pos;
  // A 4-byte read at 99998 finds only the last 2 bytes.
  ASSERT_TRUE(VFSReadFileEx(h, Li(99998), &pos, FILE_BEGIN, buffer, 4, &n, nullptr));
  EXPECT_EQ(n, 2u);

  ASSERT_TRUE(VFSWriteFile(h, "22", 2, &n, nullptr));
  CVFSCacheManager::Unsubscribe();  // the flusher leaves; the handle writes directly now
  EXPECT_EQ(CVFSCacheManager::GetCacheSize(), 0u);
  ASSERT_TRUE(VFSWriteFile(h, "33", 2, &n, nullptr));
  EXPECT_TRUE(VFSCloseHandle(h));
  // The cached "22" lands before the directly written "33", so order survives the switch.
  EXPECT_EQ(testkit::ReadFile(path), first + "2233");
}

TEST(VFSCacheConcurrency, AFullCacheRefusesWritesAndSignalsCritical) {
  testkit::TempDir dir;
  const std::string path = dir / "f";
  // The soft threshold of 0xFFFFFFFF keeps the flusher from starting on size. Two 60000-byte
  // blocks make 120000 cached, which is past the critical 50000 and the hard 100000.
  ASSERT_TRUE(CVFSCacheManager::Subscribe(Thresholds(100000, 50000, 0xFFFFFFFF)));
  VFSHANDLE* h = VFSCreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, nullptr);
  const std::string block(60000, 'b');
  DWORD n = 0;
  ASSERT_TRUE(VFSWriteFile(h, block.data(), (DWORD)block.size(), &n, nullptr));
  ASSERT_TRUE(VFSWriteFile(h, block.data(), (DWORD)block.size(), &n, nullptr));
  HANDLE critical = CVFSCacheManager::GetCacheCriticalEvent();
  ASSERT_NE(critical, nullptr);
  EXPECT_EQ(WaitForSingleObject(critical, 0), WAIT_OBJECT_0);
  n = 1;
  // With the cache past the hard threshold, the third block is refused outright and none of it is
  // counted as written.
  EXPECT_FALSE(VFSWriteFile(h, block.data(), (DWORD)block.size(), &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(VFSCloseHandle(h));  // queued: the flusher writes and closes it
  CVFSCacheManager::Unsubscribe();
  // Both blocks are expected on disk as soon as Unsubscribe returns.
  EXPECT_EQ(testkit::ReadFile(path), block + block);

  // A flusher started again with an empty cache does not report it critical.
  ASSERT_TRUE(CVFSCacheManager::Subscribe(Thresholds(100000, 50000, 0xFFFFFFFF)));
  ASSERT_NE(CVFSCacheManager::GetCacheCriticalEvent(), nullptr);
  // With a zero timeout, WAIT_TIMEOUT means the event is not set.
  EXPECT_EQ(WaitForSingleObject(CVFSCacheManager::GetCacheCriticalEvent(), 0), WAIT_TIMEOUT);
  CVFSCacheManager::Unsubscribe();
}

TEST(VFSCacheConcurrency, ManyOpenCloseCyclesWhileTheFlusherRuns) {
  testkit::TempDir dir;
  constexpr int kThreads = 3;
  std::latch subscribed(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // VFSInitialize(0) sets up no subscription, so each thread subscribes explicitly. A soft
      // threshold of 1 byte wakes the flusher for almost every write.
      ASSERT_TRUE(VFSInitialize(0));
      ASSERT_TRUE(CVFSCacheManager::Subscribe(Thresholds(64u << 20, 32u << 20, 1)));
      subscribed.count_down();
      subscribed.wait();
      for (int i = 0; i < 60; ++i) {
        const std::string path = dir / ("t" + std::to_string(t) + "_" + std::to_string(i));
        VFSHANDLE* h = VFSCreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
        ASSERT_NE(h, nullptr);
        // The length depends on i and the letter on the thread, so each file can be told from the
        // others. Each is written twice, hence data + data below.
        const std::string data(1000 + i, (char)('a' + t));
        DWORD n = 0;
        EXPECT_TRUE(VFSWriteFile(h, data.data(), (DWORD)data.size(), &n, nullptr));
        EXPECT_TRUE(VFSWriteFile(h, data.data(), (DWORD)data.size(), &n, nullptr));
        EXPECT_TRUE(VFSCloseHandle(h));
      }
      VFSUninitialize();
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < 60; ++i) {
      const std::string data(1000 + i, (char)('a' + t));
      EXPECT_EQ(testkit::ReadFile(dir / ("t" + std::to_string(t) + "_" + std::to_string(i))), data + data);
    }
}

TEST(VFSCacheConcurrency, ALostCachedWriteFailsWhatFollows) {
  ASSERT_TRUE(CVFSCacheManager::Subscribe(Thresholds(64u << 20, 32u << 20, 48u << 20)));
  // /dev/full accepts the open, but every write to it fails.
  VFSHANDLE* h = VFSCreateFile("/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->dwCached, 1u);
  DWORD n = 0;
  ASSERT_TRUE(VFSWriteFile(h, "cached", 6, &n, nullptr));  // accepted: the disk is only met later
  LARGE_INTEGER size;
  // The cached bytes are written before measuring, which fails. The error then stays with the
  // handle: the next write and the close fail as well, and the lost bytes leave the cache.
  EXPECT_FALSE(VFSGetFileSizeEx(h, &size));  // writing the cache first fails
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_WRITE_FAULT);
  EXPECT_FALSE(VFSWriteFile(h, "more", 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_WRITE_FAULT);
  EXPECT_FALSE(VFSCloseHandle(h));
  EXPECT_EQ(CVFSCacheManager::GetCacheSize(), 0u);
  CVFSCacheManager::Unsubscribe();
}
