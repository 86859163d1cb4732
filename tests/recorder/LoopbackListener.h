// A listening TCP socket on 127.0.0.1 for socket tests, and blocking helpers for the
// accepted end that the test drives by hand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_fd, backlog) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    m_port = ntohs(address.sin_port);
  }
  ~LoopbackListener() {
    if (m_fd >= 0) close(m_fd);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int Port() const { return m_port; }
  // The next connection (blocking), -1 on failure.
  int Accept() const { return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }
  // Ends a blocked Accept in another thread (it returns -1), and every later one.
  void Shutdown() const { shutdown(m_fd, SHUT_RDWR); }

  static bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};
