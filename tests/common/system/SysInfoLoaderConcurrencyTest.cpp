#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "TestKit.h"
#include "common/system/CPerfMon.h"
#include "common/system/CPerfmonDataEx.h"
#include "common/system/SysInfoLoader.h"

namespace {

// Replaces /proc/stat in one step, so the sampler never reads half a file.
void WriteStat(const std::string& text) {
  const std::string path = testkit::InRoot("/proc/stat");
  testkit::WriteFile(path + ".new", text);
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

}  // namespace

TEST(SysInfoLoaderConcurrency, TheThreadFollowsAChangingFixture) {
  WriteStat("cpu  100 0 100 800\n");
  SysInfoLoader loader(std::chrono::milliseconds(1));
  loader.queue().put(new SIMsg());
  ASSERT_TRUE(loader.start());
  ASSERT_TRUE(loader.WaitForSamples(1, std::chrono::seconds(30)));
  EXPECT_EQ(loader.GetCpuPercent(), 20);

  WriteStat("cpu  200 0 200 900\n");
  // The sample under way may have read the old file; the one after it reads the new one.
  ASSERT_TRUE(loader.WaitForSamples(loader.GetSampleCount() + 2, std::chrono::seconds(30)));
  EXPECT_EQ(loader.GetCpuPercent(), 67);
  loader.stop();
}

TEST(SysInfoLoaderConcurrency, StopDoesNotWaitOutTheInterval) {
  WriteStat("cpu  100 0 100 800\n");
  SysInfoLoader loader(std::chrono::hours(1));
  loader.queue().put(new SIMsg());
  loader.queue().put(new SIMsg());  // still queued when it stops: handled and freed before the end
  ASSERT_TRUE(loader.start());
  ASSERT_TRUE(loader.WaitForSamples(1, std::chrono::seconds(30)));
  const auto before = std::chrono::steady_clock::now();
  loader.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  EXPECT_FALSE(loader.start());  // a stopped consumer is not restarted
  EXPECT_EQ(loader.queue().size(), 0u);
}

TEST(SysInfoLoaderConcurrency, CountersStartAndStopRepeatedly) {
  testkit::InstallFake("pidof", "echo 1234");
  WriteStat("cpu  100 0 100 800\n");
  for (int i = 0; i < 20; ++i) {
    CPerfMon perf;
    ASSERT_TRUE(perf.Initialize());
    const int total = perf.AddCounter("\\Processor(_Total)\\% Processor Time");
    perf.CollectQueryData();
    const LONGLONG value = perf.GetCounterValue(total);
    EXPECT_TRUE(value == 0 || value == 20) << value;  // before or after the first sample
  }
}

TEST(CPerfmonDataExConcurrency, AveragesAreNeverTorn) {
  testkit::InstallFake("pidof", "exit 1");
  CPerfmonDataEx data("SVCOrvex");
  const LONGLONG floor = CPerfmonDataEx::kCommitLimitFloor;
  // With k of the ten slots holding this sample, the averages are k, 2k, floor + 10k, 3k, 4k.
  const StructPerfmonDataEx sample{10, 20, floor + 100, 30, 40};
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) data.UpdateData(sample);
    });
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t)
    readers.emplace_back([&] {
      while (!done) {
        const StructPerfmonDataEx a = data.GetData();
        const LONGLONG k = a.nTotalCpu;
        if (a.nCommittedKBytes != 2 * k || a.nCommitLimitKBytes != floor + 10 * k || a.nPrivateKBytes != 3 * k ||
            a.nProcessCpu != 4 * k)
          ++torn;
      }
    });
  for (auto& t : threads) t.join();
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  const StructPerfmonDataEx end = data.GetData();
  EXPECT_EQ(end.nTotalCpu, 10);
  EXPECT_EQ(end.nCommitLimitKBytes, floor + 100);
}
