// The background sampler of the machine's total CPU use: each message in its queue takes one
// reading of /proc/stat and queues the next one after the interval (3 s), so the figure
// readers see is at most one interval old and is never measured on their own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/util/AccelConsumer.h"
#include "common/system/SystemInfo.h"
#include "compat/system/Win32Types.h"

// A request for one sample.
struct SIMsg {};

class SysInfoLoader : public Accel::Consumer<SIMsg*> {
 public:
  explicit SysInfoLoader(std::chrono::milliseconds interval = std::chrono::seconds(3));
  ~SysInfoLoader() override;

  // The latest total CPU use, percent 0..100 (0 before the first sample).
  int GetCpuPercent() const { return m_nCpuPercent.load(); }

  // One sample: reads /proc and stores int(100 - idle share + 0.5), clamped to 0..100. When
  // /proc/stat gives no counters, or they have not moved since the previous sample, the
  // figure is kept (FALSE): no interval has been measured, and an idle share of 0 would
  // read as full load.
  BOOL Sample();

  // Waits until `count` samples have been taken in all; false on time-out.
  bool WaitForSamples(unsigned count, std::chrono::milliseconds timeout);
  // Samples taken so far, measured or not.
  unsigned GetSampleCount();

 protected:
  void handle(SIMsg*& message) override;
  void reclaim(SIMsg*& message) override;

 private:
  std::atomic<int> m_nCpuPercent{0};
  const std::chrono::milliseconds m_interval;
  std::mutex m_sampleMutex;  // the reading state, and the count below
  std::condition_variable m_sampled;
  system_info m_info{};
  unsigned m_nSamples = 0;
};
