// Lets SQLCancel (from any thread) stop a statement that waits (WAITFOR DELAY).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sqlstandin {

class CancelToken {
 public:
  void Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = false;
  }
  void Cancel() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_cancelled = true;
    }
    m_cv.notify_all();
  }
  bool Cancelled() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
  }
  // Waits for the time or until cancelled; false when cancelled.
  bool Sleep(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_cv.wait_for(lock, time, [this] { return m_cancelled; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_cancelled = false;
};

}  // namespace sqlstandin
