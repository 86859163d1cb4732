#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

namespace testkit {

// A loopback peer that accepts connections and never answers nor reads: the silent RTMP
// server or recorder service a stop must not wait for.
class SilentPeer {
 public:
  SilentPeer() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_fd, 16) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
      for (int c; (c = accept(m_fd, nullptr, nullptr)) >= 0;) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_clients.push_back(c);
      }
    });
  }
  ~SilentPeer() {
    shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    close(m_fd);
    for (int c : m_clients) close(c);
  }
  int Port() const { return m_port; }
  size_t Accepted() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_clients.size();
  }

 private:
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<int> m_clients;
};

}  // namespace testkit
