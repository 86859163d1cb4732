#include <gtest/gtest.h>

#include <chrono>

#include "compat/time/CMMTimers.h"
#include "compat/threads/Events.h"
#include "compat/threads/Waits.h"

namespace {

// A clock the test moves by hand, already past 2^32 ms (49.7 days of uptime). Its stop
// event is set, so no call really waits and each computed wait can be read back.
class FakeClockTimers : public CMMTimers {
 public:
  FakeClockTimers() { SetEvent(GetStopEvent()); }
  uint64_t GetTickCount() override { return now; }
  int64_t LastSleep() const { return m_previousSleep; }
  uint64_t now = (1ull << 32) + 5000;
};

}  // namespace

TEST(CMMTimers, PacedWaitsPastTheThirtyTwoBitWrap) {
  struct Step {
    int64_t advance;  // ms since the previous call returned
    long ms;
    int paced, absolute;
    bool reset;
    long expected;
  } steps[] = {
      {0, 40, 1, 1, false, 40},        // nothing before: the full period
      {15, 40, 1, 1, false, 25},       // 15 ms of work: the rest of the period
      {50, 40, 1, 1, false, 1},        // overran the period
      {5, 40000, 1, 1, false, 10000},  // at most 10 s
      {0, 40, 1, 1, false, 40},        // no time passed: not paced
      {20000, 20000, 0, 0, false, 10000},
      {3, 0, 0, 0, false, 1},
      {3, 40, 1, 1, true, 40},         // ResetTimer forgets the previous tick
  };
  FakeClockTimers timers;
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const Step& s = steps[i];
    timers.now += s.advance;
    if (s.reset) timers.ResetTimer();
    EXPECT_FALSE(timers.mmSleep(s.ms, s.paced, s.absolute)) << i;  // the set event ends it
    EXPECT_EQ(timers.LastSleep(), s.expected) << i;
  }
}

TEST(CMMTimers, RelativePacingSubtractsOnlyTheOverrun) {
  FakeClockTimers timers;
  timers.mmSleep(25, 0, 0);  // previous sleep 25
  timers.now += 30;          // 5 ms beyond that sleep
  timers.mmSleep(40, 1, 0);
  EXPECT_EQ(timers.LastSleep(), 35);
  timers.now += 200;  // 165 ms beyond the previous 35: more than the period
  timers.mmSleep(40, 1, 0);
  EXPECT_EQ(timers.LastSleep(), 1);
  EXPECT_TRUE(timers.PulseTimers(0, 0) == FALSE);
  EXPECT_EQ(timers.StartTimer(1, 1), 0);
  EXPECT_EQ(timers.StopTimer(), 0);
}

TEST(CMMTimers, WaitsOnTheStopEvent) {
  CMMTimers timers;
  EXPECT_TRUE(timers.mmSleep(1, 1, 1));  // the full time passed
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  timers.SetStopEvent(stop);
  EXPECT_EQ(timers.GetStopEvent(), stop);
  SetEvent(stop);
  EXPECT_FALSE(timers.mmSleep(10000, 1, 1));  // returns at once
  CloseHandle(stop);
  EXPECT_FALSE(timers.mmSleep(10000, 0, 0));  // its own reference keeps the event
}

TEST(CMMTimers, WithoutAStopEventTheTimeStillPasses) {
  CMMTimers timers;
  timers.SetStopEvent(nullptr);
  EXPECT_EQ(timers.GetStopEvent(), nullptr);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(timers.mmSleep(20, 0, 0));
  // A wait that failed at once would return in no time; the sleep cannot end early.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(19));
}
