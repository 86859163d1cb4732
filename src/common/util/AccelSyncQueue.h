// The message queue of the program's own worker template: a mutex-guarded list of messages,
// a condition variable, and an interrupted flag that tells the worker to finish.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

namespace Accel {

template <typename T>
class Sync_queue {
 public:
  Sync_queue() = default;
  Sync_queue(const Sync_queue&) = delete;
  Sync_queue& operator=(const Sync_queue&) = delete;

  // Appends a message and wakes one waiter.
  void put(T&& message) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_list.push_back(std::move(message));
    }
    m_cond.notify_one();
  }

  // Waits for a message or the interruption. True with the first message taken; false once
  // interrupted with nothing left (messages queued before the interruption are still given).
  bool take(T& message) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return !m_list.empty() || m_interrupted; });
    if (m_list.empty()) return false;
    message = std::move(m_list.front());
    m_list.pop_front();
    return true;
  }

  // Takes a message if one is queued, without waiting.
  bool try_take(T& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_list.empty()) return false;
    message = std::move(m_list.front());
    m_list.pop_front();
    return true;
  }

  // Waits until the deadline (steady clock) or the interruption; returns the flag.
  template <typename Rep, typename Period>
  bool interrupted(const std::chrono::duration<Rep, Period>& timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_until(lock, deadline, [this] { return m_interrupted; });
  }

  bool interrupted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interrupted;
  }

  // Sets the flag and wakes every waiter.
  void interrupt() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_interrupted = true;
    }
    m_cond.notify_all();
  }

  size_t size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_list.size();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::list<T> m_list;
  bool m_interrupted = false;
};

}  // namespace Accel
