/*
 * Keeps the counts of sources and connections under one mutex, and every decrement wakes
 * WaitUntilEmpty. Between waits, WaitUntilEmpty runs the caller's poll so the events that end
 * connections are still handled during the wait.
 */
#include "server/rtsp/CRtspClientCounts.h"

#include <algorithm>
#include <utility>

void CRtspClientCounts::SetOnSourceCreated(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_onSourceCreated = std::move(callback);
}

void CRtspClientCounts::SourceCreated() {
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_nSources;
  // The callback runs with m_lock held, so it must not call any method of these counts.
  if (m_onSourceCreated) m_onSourceCreated();
}

void CRtspClientCounts::SourceDestroyed() {
  std::lock_guard<std::mutex> lock(m_lock);
  --m_nSources;
  m_changed.notify_all();
}

int CRtspClientCounts::GetSourceCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nSources;
}

bool CRtspClientCounts::ConnectionOpened(int cap) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The connection is counted even when over the cap, so its ConnectionClosed balances it; with
  // cap 2, the third open returns true and leaves the count at 3.
  return ++m_nConnections > cap;
}

void CRtspClientCounts::ConnectionClosed() {
  std::lock_guard<std::mutex> lock(m_lock);
  --m_nConnections;
  m_changed.notify_all();
}

int CRtspClientCounts::GetConnectionCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nConnections;
}

bool CRtspClientCounts::WaitUntilEmpty(std::chrono::steady_clock::time_point deadline,
                                       const std::function<void()>& poll) {
  // Connections are checked with <= 0, so a count that has fallen below zero also counts as none.
  auto done = [this] { return m_nSources == 0 && m_nConnections <= 0; };
  for (;;) {
    poll();
    std::unique_lock<std::mutex> lock(m_lock);
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The wait lasts at most 20 ms, so poll runs again even when no count changes.
    if (m_changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(20)), done)) return true;
  }
}
