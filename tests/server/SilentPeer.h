#pragma once

#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "../recorder/LoopbackListener.h"

namespace testkit {

// A loopback peer that accepts connections and never answers nor reads: the silent RTMP
// server or recorder service a stop must not wait for.
class SilentPeer {
 public:
  SilentPeer()
      : m_thread([this] {
          for (int c; (c = m_listener.Accept()) >= 0;) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_clients.push_back(c);
          }
        }) {}
  ~SilentPeer() {
    m_listener.Shutdown();
    m_thread.join();
    for (int c : m_clients) close(c);
  }
  int Port() const { return m_listener.Port(); }
  size_t Accepted() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_clients.size();
  }

 private:
  LoopbackListener m_listener;
  std::mutex m_lock;
  std::vector<int> m_clients;
  std::thread m_thread;  // last: it starts once the listener and the list stand
};

}  // namespace testkit
