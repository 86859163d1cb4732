// A bare RTSP client over one TCP connection, for what the players hide: the SDP's
// parameter sets, the Transport a SETUP answers with, and the RTP packets (interleaved) as
// they come. Every read is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class RtspTestClient {
 public:
  struct Rtp {
    int channel;
    unsigned int timestamp;
    std::vector<unsigned char> payload;
  };

  // receiveBuffer: a small receive buffer (bytes), for a client that stops reading.
  explicit RtspTestClient(int port, int receiveBuffer = 0) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer) setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RtspTestClient() { close(m_fd); }
  bool Connected() const { return m_connected; }

  // Sends a request and returns the whole response (headers and body); empty when the
  // server closed the connection or did not answer in time.
  std::string Request(const std::string& method, const std::string& url, const std::string& headers = "",
                      int timeoutMs = 10000) {
    std::string text = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_cseq) + "\r\n" + headers;
    if (!m_session.empty()) text += "Session: " + m_session + "\r\n";
    text += "\r\n";
    if (send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return "";
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // Interleaved data that comes before the answer is kept for ReadRtp.
      while (m_buffer.size() >= 4 && m_buffer[0] == '$') {
        size_t n = 4 + (static_cast<unsigned char>(m_buffer[2]) << 8 | static_cast<unsigned char>(m_buffer[3]));
        if (m_buffer.size() < n) break;
        m_pending.push_back(m_buffer.substr(0, n));
        m_buffer.erase(0, n);
      }
      size_t end = m_buffer.find("\r\n\r\n");
      if (end != std::string::npos && m_buffer[0] != '$') {
        size_t length = 0;
        size_t at = m_buffer.find("Content-Length:");
        if (at != std::string::npos && at < end) length = std::stoul(m_buffer.substr(at + 15));
        if (m_buffer.size() >= end + 4 + length) {
          std::string response = m_buffer.substr(0, end + 4 + length);
          m_buffer.erase(0, end + 4 + length);
          std::string session = Header(response, "Session");
          if (!session.empty()) m_session = session.substr(0, session.find(';'));
          return response;
        }
      }
      if (!Fill(deadline)) return "";
    }
  }

  // The next RTP packet on an interleaved channel (even channels), waiting until the
  // deadline; false when none came.
  bool ReadRtpUntil(Rtp& rtp, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      while (m_pending.empty() && m_buffer.size() >= 4 && m_buffer[0] == '$') {
        size_t n = 4 + (static_cast<unsigned char>(m_buffer[2]) << 8 | static_cast<unsigned char>(m_buffer[3]));
        if (m_buffer.size() < n) break;
        m_pending.push_back(m_buffer.substr(0, n));
        m_buffer.erase(0, n);
      }
      while (!m_pending.empty()) {
        std::string packet = m_pending.front();
        m_pending.erase(m_pending.begin());
        if (packet.size() >= 2) m_channels.push_back(static_cast<unsigned char>(packet[1]));
        if (packet.size() < 16 || (packet[1] & 1)) continue;  // RTCP channel
        const auto* p = reinterpret_cast<const unsigned char*>(packet.data()) + 4;
        size_t header = 12 + 4 * (p[0] & 0x0F);
        if (packet.size() - 4 <= header) continue;
        rtp.channel = static_cast<unsigned char>(packet[1]);
        rtp.timestamp = static_cast<unsigned>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
        rtp.payload.assign(p + header, p + packet.size() - 4);
        return true;
      }
      if (!m_buffer.empty() && m_buffer[0] != '$') {
        // A message from the server (a reply to a keep-alive): not data.
        size_t end = m_buffer.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (!Fill(deadline)) return false;
          continue;
        }
        m_buffer.erase(0, end + 4);
        continue;
      }
      if (!Fill(deadline)) return false;
    }
  }

  // Every interleaved channel a packet came on so far, in order (RTCP channels too).
  const std::vector<int>& Channels() const { return m_channels; }

  // True when the server closes the connection before the deadline (without a word).
  bool ClosedBy(std::chrono::steady_clock::time_point deadline) {
    while (Fill(deadline)) {
    }
    return m_closed;
  }

  static std::string Header(const std::string& response, const std::string& name) {
    size_t at = response.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    at += name.size() + 3;
    while (at < response.size() && response[at] == ' ') ++at;
    return response.substr(at, response.find("\r\n", at) - at);
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool Fill(Clock::time_point deadline) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return false;
    char chunk[65536];
    ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      m_closed = true;
      return false;
    }
    m_buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int m_fd;
  bool m_connected = false;
  bool m_closed = false;
  int m_cseq = 0;
  std::string m_session;
  std::string m_buffer;
  std::vector<std::string> m_pending;
  std::vector<int> m_channels;
};
