// A daemon in the test process on a free port, whose sessions answer a GET with their TLS
// state (and, for "/big", 4 MiB of body), and loopback clients from chosen source addresses.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include <openssl/ssl.h>

#include "ServerProcess.h"
#include "TestKit.h"
#include "compat/threads/Events.h"
#include "recorder/wire/CSimpleSocket.h"
#include "server/http/CHTTPDaemon.h"
#include "server/http/CHTTPRequest.h"
#include "server/http/CHTTPSCertContext.h"
#include "server/http/CRemoteSession.h"
#include "server/http/CSecureSocketServer.h"

namespace httptest {

constexpr long kBigBody = 4L * 1024 * 1024;

using testkit::WaitUntil;

// A self-signed pair where the installation keeps it.
inline void InstallCertificate() {
  const std::string cert = testkit::InRoot(CHTTPSCertContext::CERT_FILE);
  const std::string key = testkit::InRoot(CHTTPSCertContext::KEY_FILE);
  testkit::MakeDirs(cert.substr(0, cert.rfind('/')));
  testkit::RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-days", "2", "-subj", "/CN=localhost", "-keyout", key, "-out", cert});
}

class EchoSession : public CRemoteSession {
 public:
  EchoSession(long id, CHTTPDaemon* daemon, long requestTimeoutMs) : CRemoteSession(id, daemon), m_timeout(requestTimeoutMs) {}
  unsigned int RunRequestHandlerThread() override {
    CHTTPRequest request(m_timeout);
    if (m_pSocket->IsConnected(nullptr, 0, 0) && request.ReceiveRequest(m_hStopEvent, m_pSocket, 0) > 0 &&
        (request.CheckURL("get ") || request.CheckURL("hhh "))) {
      auto* secure = dynamic_cast<CSecureSocketServer*>(m_pSocket);
      std::string body = std::string("tls=") + (secure && secure->IsSecure() ? "1" : "0");
      if (request.CheckURL("get /big")) body.append(static_cast<size_t>(kBigBody), 'x');
      std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      SocketSend(reply.data(), static_cast<long>(reply.size()));
    }
    // Ended before the client sees the close: a client that connects again at once finds
    // the slot free. Whoever releases the session still waits for this body to return.
    SetEvent(m_hStopEvent);
    m_pSocket->Close();
    return 0;
  }

 private:
  long m_timeout;
};

class TestDaemon : public CHTTPDaemon {
 public:
  explicit TestDaemon(long requestTimeoutMs = 2000) : CHTTPDaemon(IP_DAEMON_HTTP, nullptr, nullptr), m_timeout(requestTimeoutMs) {}
  ~TestDaemon() override { Listening(0); }
  bool Start(long maxClients = 100) {
    MaxConnections(maxClients);
    LocalPort(0);
    Listening(1);
    return Listening() == 1;
  }
  std::atomic<int> built{0};

 protected:
  CRemoteSession* NewSession(long id) override {
    ++built;
    return new EchoSession(id, this, m_timeout);
  }

 private:
  long m_timeout;
};

// A blocking TCP connection to 127.0.0.1:port from the given loopback source address.
inline int ConnectFrom(const char* source, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Outcome {
  std::string bytes;
  bool closed = false;  // the peer ended the connection within the time
};

inline Outcome ReadToEnd(int fd, int timeoutMs) {
  Outcome o;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return o;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      o.closed = true;
      return o;
    }
    o.bytes.append(buf, static_cast<size_t>(n));
  }
}

// A TLS client on a connected descriptor (blocking, with a receive time-out).
class TlsClient {
 public:
  TlsClient(int fd, int version) : m_fd(fd) {
    m_ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(m_ctx, version);
    SSL_CTX_set_max_proto_version(m_ctx, version);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    m_ssl = SSL_new(m_ctx);
    SSL_set_fd(m_ssl, fd);
  }
  ~TlsClient() {
    SSL_free(m_ssl);
    SSL_CTX_free(m_ctx);
    if (m_fd >= 0) close(m_fd);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;
  bool Handshake() { return SSL_connect(m_ssl) == 1; }
  std::string Version() { return SSL_get_version(m_ssl); }
  bool Write(const std::string& s) { return SSL_write(m_ssl, s.data(), static_cast<int>(s.size())) == static_cast<int>(s.size()); }
  // One TLS record per piece, then the end of the client's sending side (TCP half-close). The
  // socket is corked meanwhile, so the records and the end arrive together and the server's
  // TLS layer reads them all ahead before the request reader looks at the socket again.
  bool WriteRecordsThenHalfClose(const std::vector<std::string>& pieces) {
    int on = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    for (const std::string& piece : pieces)
      if (!Write(piece)) return false;
    return shutdown(m_fd, SHUT_WR) == 0;
  }
  // What one read gives (at most `chunk` bytes); empty at the end or on an error.
  std::string ReadSome(int chunk = 16384) {
    std::string buf(static_cast<size_t>(chunk), '\0');
    const int n = SSL_read(m_ssl, buf.data(), chunk);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }
  // Everything until the server's close; `chunk` bytes per read.
  std::string ReadAll(int chunk = 16384) {
    std::string out;
    std::string buf(static_cast<size_t>(chunk), '\0');
    int n;
    while ((n = SSL_read(m_ssl, buf.data(), chunk)) > 0) out.append(buf.data(), static_cast<size_t>(n));
    m_cleanEnd = SSL_get_error(m_ssl, n) == SSL_ERROR_ZERO_RETURN;
    return out;
  }
  // The server ended with close_notify.
  bool CleanEnd() const { return m_cleanEnd; }

 private:
  int m_fd;
  SSL_CTX* m_ctx;
  SSL* m_ssl;
  bool m_cleanEnd = false;
};

}  // namespace httptest
