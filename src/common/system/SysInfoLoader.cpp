/*
 * Each queued SIMsg triggers one Sample under m_sampleMutex, which also guards the sample count.
 * Readers get the percentage lock-free from the atomic, and waiters are woken through the
 * condition variable.
 */
#include "common/system/SysInfoLoader.h"

SysInfoLoader::SysInfoLoader(std::chrono::milliseconds interval) : m_interval(interval) {}

SysInfoLoader::~SysInfoLoader() { stop(); }

BOOL SysInfoLoader::Sample() {
  BOOL measured = FALSE;
  {
    std::lock_guard<std::mutex> lock(m_sampleMutex);
    if (get_system_info(&m_info) && m_info.cpu_ticks > 0) {
      // cpustates holds tenths of a percent. For example, an idle share of 250 gives 100 - 25 +
      // 0.5 = 75.5, which becomes 75.
      int percent = (int)(100.0 - m_info.cpustates[kCpuStateIdle] / 10.0 + 0.5);
      if (percent < 0) percent = 0;
      if (percent > 100) percent = 100;
      m_nCpuPercent.store(percent);
      measured = TRUE;
    }
    ++m_nSamples;
  }
  // Waiters are notified after the lock is released, so they can take it at once.
  m_sampled.notify_all();
  return measured;
}

bool SysInfoLoader::WaitForSamples(unsigned count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_sampleMutex);
  return m_sampled.wait_for(lock, timeout, [&] { return m_nSamples >= count; });
}

unsigned SysInfoLoader::GetSampleCount() {
  std::lock_guard<std::mutex> lock(m_sampleMutex);
  return m_nSamples;
}

void SysInfoLoader::handle(SIMsg*&) {
  Sample();
  // Unless the wait reports an interruption, one new request is queued, which keeps the chain of
  // samples going.
  if (!queue().interrupted(m_interval)) queue().put(new SIMsg());
}

void SysInfoLoader::reclaim(SIMsg*& message) {
  delete message;
  message = nullptr;
}
