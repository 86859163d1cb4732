#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unistd.h>

#include "TestKit.h"
#include "common/system/CPerfmonDataEx.h"

namespace {

std::string Str(const StructPerfmonDataEx& s) {
  return std::to_string(s.nTotalCpu) + " " + std::to_string(s.nCommittedKBytes) + " " +
         std::to_string(s.nCommitLimitKBytes) + " " + std::to_string(s.nPrivateKBytes) + " " +
         std::to_string(s.nProcessCpu);
}

// A /proc tree with a recorder process 1234 and total CPU use of 50 %.
void WriteMachine() {
  const long long hz = sysconf(_SC_CLK_TCK);
  testkit::WriteFile(testkit::InRoot("/proc/stat"), "cpu  250 0 250 500\n");
  testkit::WriteFile(testkit::InRoot("/proc/meminfo"),
                     "MemTotal: 8388608 kB\nMemFree: 1048576 kB\nBuffers: 1048576 kB\n");
  testkit::WriteFile(testkit::InRoot("/proc/uptime"), "100.00 1\n");
  // 30 % of the process's lifetime on the CPU; 25600 resident pages.
  testkit::WriteFile(testkit::InRoot("/proc/1234/stat"),
                     "1234 (orvex) S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(30 * hz) +
                         " 0 0 0 20 0 5 0 0 123456 25600 0\n");
}

}  // namespace

TEST(CPerfmonDataEx, AveragesOverTheRingOfTen) {
  testkit::InstallFake("pidof", "exit 1");
  CPerfmonDataEx data("SVCOrvex");
  // Before any sample the averages are those of the empty ring: the commit limit is the floor.
  EXPECT_EQ(Str(data.GetData()), "0 0 2097152 0 0");
  const struct {
    StructPerfmonDataEx sample;
    const char* average;
  } steps[] = {
      {{50, 1000, 4194304, 100, 30}, "5 100 2306867 10 3"},
      {{50, 1000, 1048576, 100, 30}, "10 200 2306867 20 6"},  // a small limit counts as the floor
      {{0, 0, 2097152, -999, -999}, "10 200 2306867 20 6"},   // negative process figures count as 0
  };
  for (const auto& s : steps) {
    data.UpdateData(s.sample);
    EXPECT_EQ(Str(data.GetData()), s.average);
  }
  // Ten more samples push the first three out of the ring.
  for (int i = 0; i < 10; ++i) data.UpdateData({7, 70, 3000000, 700, 7});
  EXPECT_EQ(Str(data.GetData()), "7 70 3000000 700 7");
  // Extreme samples do not overflow the sums.
  for (int i = 0; i < 10; ++i) data.UpdateData({INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX});
  EXPECT_EQ(data.GetData().nTotalCpu, INT64_MAX);
}

TEST(CPerfmonDataEx, SamplesFromProc) {
  testkit::InstallFake("pidof", "echo 1234");
  WriteMachine();
  const long long page = sysconf(_SC_PAGESIZE);
  const struct {
    const char* processName;
    StructPerfmonDataEx average;
  } cases[] = {
      // 50 %, 6 GiB of 8 GiB committed, 25600 pages private, 30 % process CPU; each over 10.
      {"SVCOrvex", {5, 629145, (8388608 + 9 * 2097152) / 10, 25600 * page / 1024 / 10, 3}},
      // The process counters exist only for the service's own name.
      {"streamserver", {5, 629145, (8388608 + 9 * 2097152) / 10, 0, 0}},
  };
  for (const auto& c : cases) {
    CPerfmonDataEx data(c.processName);
    ASSERT_TRUE(data.GetPerfMon()->GetSysInfoLoader()->WaitForSamples(1, std::chrono::seconds(30)));
    StructPerfmonDataEx out{};
    data.UpdateSamples(&out, 0);
    EXPECT_EQ(Str(out), Str(c.average)) << c.processName;
    EXPECT_EQ(Str(data.GetData()), Str(c.average)) << c.processName;
    data.UpdateSamples(nullptr, 0);
    EXPECT_EQ(data.GetData().nTotalCpu, 10) << c.processName;
  }
}

TEST(CPerfmonDataEx, WithoutTheProcessesEverySampleIsZero) {
  WriteMachine();
  testkit::InstallFake("pidof", "exit 1");  // no recorder or SQL server process
  CPerfmonDataEx data("SVCOrvex");
  StructPerfmonDataEx out{1, 1, 1, 1, 1};
  data.UpdateSamples(&out, 0);
  EXPECT_EQ(Str(out), "0 0 2097152 0 0");
  EXPECT_EQ(Str(data.GetSamples(0)), "0 0 0 0 0");
}
