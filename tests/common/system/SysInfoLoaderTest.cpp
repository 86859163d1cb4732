/*
 * Checks the CPU and system readings taken from /proc files that the tests write under testkit's
 * root. percentages turns the change between two counter arrays into per-mille shares, returns the
 * ticks that elapsed and leaves the new counters in the old array for the next call.
 * get_system_info reads the loadavg, stat and meminfo files. SysInfoLoader::Sample is driven by
 * hand, one step at a time, and GetCpuPercent keeps the last measured figure whenever a sample is
 * refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "TestKit.h"
#include "common/system/SysInfoLoader.h"

TEST(SystemInfo, PercentagesTable) {
  const struct {
    const char* name;
    unsigned long long old[4], now[4];
    int shares[4];
    unsigned long long ticks;
  } cases[] = {
      {"first reading", {0, 0, 0, 0}, {100, 0, 100, 800}, {100, 0, 100, 800}, 1000},
      {"thirds", {100, 0, 100, 800}, {200, 0, 200, 900}, {333, 0, 333, 333}, 300},
      {"rounding half up", {0, 0, 0, 0}, {1, 1, 0, 6}, {125, 125, 0, 750}, 8},
      {"nothing moved", {5, 6, 7, 8}, {5, 6, 7, 8}, {0, 0, 0, 0}, 0},
      {"a 32-bit counter wrapped", {0xFFFFFFF0ull, 0, 0, 0}, {0x10ull, 0, 0, 0x20}, {500, 0, 0, 500}, 0x40},
      {"huge counters", {0, 0, 0, 0}, {1ull << 62, 0, 0, 1ull << 62}, {500, 0, 0, 500}, 1ull << 63},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, because percentages overwrites old with now, as the loop below
    // checks.
    unsigned long long old[4] = {c.old[0], c.old[1], c.old[2], c.old[3]};
    unsigned long long diffs[4];
    int shares[4];
    // Shares are per mille. In "thirds" the changes are 100, 0, 100 and 100, so 300 ticks, and
    // 100/300 gives 333. In the wrapped case 0x10 - 0xFFFFFFF0 counts as 0x20 modulo 2^32, and
    // with 0x20 idle that makes 0x40 ticks split 500/500.
    EXPECT_EQ(percentages(4, shares, c.now, old, diffs), c.ticks) << c.name;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(shares[i], c.shares[i]) << c.name << " " << i;
      EXPECT_EQ(old[i], c.now[i]) << c.name;
    }
  }
}

TEST(SystemInfo, ReadsLoadCpuAndMemory) {
  statics st{};
  EXPECT_EQ(machine_init(&st), 0);
  EXPECT_STREQ(st.cpustate_names[kCpuStateIdle], "idle");
  EXPECT_STREQ(st.memory_names[0], "MemTotal");

  system_info si{};
  EXPECT_FALSE(get_system_info(&si));  // nothing under /proc
  EXPECT_EQ(si.last_pid, 0);
  EXPECT_EQ(si.memory[0], 0);

  testkit::WriteFile(testkit::InRoot("/proc/loadavg"), "0.52 1.58 2.59 2/1094 123456\n");
  testkit::WriteFile(testkit::InRoot("/proc/stat"), "cpu  100 0 100 800 0 0 0\nintr 1\n");
  testkit::WriteFile(testkit::InRoot("/proc/meminfo"),
                     "MemTotal: 4000 kB\nMemFree: 1000 kB\nMemAvailable: 3000 kB\nBuffers: 100 kB\nCached: 200 kB\n");
  ASSERT_TRUE(get_system_info(&si));
  EXPECT_EQ(si.last_pid, 123456);
  EXPECT_DOUBLE_EQ(si.load_avg[0], 0.52);
  EXPECT_DOUBLE_EQ(si.load_avg[2], 2.59);
  EXPECT_EQ(si.cpustates[kCpuStateIdle], 800);
  // The first reading is measured from zero, so all of 100+0+100+800 counts as elapsed.
  EXPECT_EQ(si.cpu_ticks, 1000u);
  EXPECT_EQ(si.memory[0], 4000);
  EXPECT_EQ(si.memory[1], 1000);
  // Index 2 holds Buffers and index 3 holds Cached, so MemAvailable fills none of the first four
  // slots.
  EXPECT_EQ(si.memory[2], 100);
  EXPECT_EQ(si.memory[3], 200);

  testkit::WriteFile(testkit::InRoot("/proc/loadavg"), "0.5");
  // A truncated loadavg still counts as success but leaves last_pid at 0. /proc/stat is unchanged
  // since the previous call, so no ticks elapsed.
  EXPECT_TRUE(get_system_info(&si));
  EXPECT_EQ(si.last_pid, 0);
  EXPECT_EQ(si.cpu_ticks, 0u);
}

// The sampler's step, driven directly over a /proc/stat that changes between samples.
TEST(SysInfoLoader, SampleStepsOverAChangingFixture) {
  const struct {
    const char* name;
    const char* stat;  // nullptr: no file
    BOOL measured;
    int percent;
  } steps[] = {
      {"since boot", "cpu  100 0 100 800\n", TRUE, 20},
      {"busier", "cpu  200 0 200 900\n", TRUE, 67},
      {"unchanged counters keep the figure", "cpu  200 0 200 900\n", FALSE, 67},
      {"file gone", nullptr, FALSE, 67},
      {"short line", "cpu  300 0\n", FALSE, 67},
      {"not the total line", "cpu0 300 0 300 900\n", FALSE, 67},
      {"garbage", "cpu  a b c d\n", FALSE, 67},
      {"all idle", "cpu  200 0 200 1900\n", TRUE, 0},
      {"all busy", "cpu  1200 0 200 1900\n", TRUE, 100},
      {"counters went back (32-bit wrap)", "cpu  10 0 200 1900\n", TRUE, 100},
  };
  SysInfoLoader loader;  // its thread is not started: the test takes the samples
  // Before any sample the figure is 0.
  EXPECT_EQ(loader.GetCpuPercent(), 0);
  for (const auto& s : steps) {
    if (s.stat)
      testkit::WriteFile(testkit::InRoot("/proc/stat"), s.stat);
    else
      unlink(testkit::InRoot("/proc/stat").c_str());
    // The figure is the busy share of the change. "busier" moves 200 busy ticks against 100 idle,
    // and 200 of 300 rounds to 67. Refused steps keep the earlier baseline, so "all idle" is
    // measured from 200 0 200 900. The drop from 1200 to 10 is taken as a wrap, which makes the
    // step all busy.
    EXPECT_EQ(loader.Sample(), s.measured) << s.name;
    EXPECT_EQ(loader.GetCpuPercent(), s.percent) << s.name;
  }
  // Ten Sample calls were made, five of them refused, and that is already enough for a
  // zero-timeout wait on ten samples to succeed.
  EXPECT_TRUE(loader.WaitForSamples(10, std::chrono::milliseconds(0)));
}
