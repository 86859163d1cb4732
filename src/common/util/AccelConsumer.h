// The program's own worker template: one standard thread that takes messages from its
// Sync_queue and hands each to `handle`, then to `reclaim`, until the queue is interrupted
// and empty.
//
// A derived class must call stop() in its own destructor: the thread calls the derived
// class's handle() and must be joined before that part of the object is gone.
#pragma once

#include <thread>

#include "common/util/AccelSyncQueue.h"

namespace Accel {

template <typename T>
class Consumer {
 public:
  Consumer() = default;
  virtual ~Consumer() { stop(); }
  Consumer(const Consumer&) = delete;
  Consumer& operator=(const Consumer&) = delete;

  Sync_queue<T>& queue() { return m_queue; }

  // Starts the thread (once; a running or stopped consumer is not restarted).
  bool start() {
    if (m_thread.joinable() || m_queue.interrupted()) return false;
    m_thread = std::thread([this] { thdrunner(); });
    return true;
  }

  // Interrupts the queue, joins the thread, then reclaims whatever is still queued.
  // Called from the worker itself it only interrupts: the thread ends after this message.
  void stop() {
    m_queue.interrupt();
    if (m_thread.joinable()) {
      if (m_thread.get_id() == std::this_thread::get_id()) return;
      m_thread.join();
    }
    T message;
    while (m_queue.try_take(message)) reclaim(message);
  }

 protected:
  virtual void thdrunner() {
    T message;
    while (m_queue.take(message)) {
      handle(message);
      reclaim(message);
    }
  }
  virtual void handle(T& message) = 0;
  virtual void reclaim(T&) {}

 private:
  Sync_queue<T> m_queue;
  std::thread m_thread;
};

}  // namespace Accel
