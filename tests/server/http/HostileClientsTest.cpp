// Clients that hold connections without finishing a request (idle, trickling a byte at a
// time, stalling in a TLS handshake, sending far too much) must neither starve well-behaved
// clients (plain and TLS) nor leave threads or descriptors behind in the server once they
// are gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "StreamServerRig.h"

namespace rig {
namespace {

// This host is always served plain: TLS clients come from another loopback address.
constexpr const char* kRemote = "127.0.0.2";

class HostileClientsTest : public StreamServerTest {
 protected:
  int MaxClients() const override { return 400; }
};

// One hostile connection and what it sends.
struct Hostile {
  enum Kind { Idle, Trickle, Oversize } kind;
  std::string bytes;  // sent a byte at a time (Trickle) or as fast as it goes (Oversize)
  const char* from = "127.0.0.1";
  int fd = -1;
  size_t sent = 0;
  bool cutOff = false;  // the server closed the connection
};

TEST_F(HostileClientsTest, WellBehavedClientIsServedAndResourcesReturn) {
  // The well-behaved client watches camera 1 and asks for the server XML now and then.
  LiveWatcher watcher(m_http, "/live?camera=1&fps=10", "admin:admin");
  ASSERT_TRUE(watcher.NextFrame(20000)) << m_server.Output();
  ASSERT_NE(Fetch(m_http, "/xml", "admin:admin").body.find("<"), std::string::npos);
  ASSERT_TRUE(watcher.NextFrame(2000));
  const Usage baseline = UsageOf(m_server.Pid());
  ASSERT_GT(baseline.threads, 0);

  const std::string clientHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  std::vector<Hostile> hostile;
  for (int i = 0; i < 200; ++i) hostile.push_back({Hostile::Idle, ""});
  for (int i = 0; i < 50; ++i) hostile.push_back({Hostile::Trickle, "GET /xml HTTP/1.0\r\nHost: x\r\n"});
  for (int i = 0; i < 50; ++i) hostile.push_back({Hostile::Trickle, clientHello + std::string(64, 'A'), kRemote});
  for (int i = 0; i < 20; ++i)
    hostile.push_back({Hostile::Oversize, "GET /" + std::string(1 << 20, 'a') + " HTTP/1.0\r\n\r\n"});
  for (Hostile& h : hostile) {
    h.fd = httptest::ConnectFrom(h.from, m_http);
    ASSERT_GE(h.fd, 0);
    fcntl(h.fd, F_SETFL, fcntl(h.fd, F_GETFL) | O_NONBLOCK);
  }

  // The burst of connections is taken in first (each costs the accept loop a thread start);
  // oversize requests may already be cut off by then.
  ASSERT_TRUE(WaitUntil([&] { return UsageOf(m_server.Pid()).threads >= baseline.threads + 300; }, 20000));
  ASSERT_TRUE(watcher.NextFrame(1000));

  // Six seconds of hostility: tricklers send a byte every two seconds, oversize requests
  // push as fast as the server takes them; the watcher must see a frame at least every
  // second and every reply must start within a second.
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  long long nextTrickle = 0, nextRequest = 0;
  int replies = 0;
  while (elapsed() < 6000) {
    if (elapsed() >= nextTrickle) {
      for (Hostile& h : hostile)
        if (h.kind == Hostile::Trickle && h.sent < h.bytes.size() &&
            send(h.fd, h.bytes.data() + h.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
          ++h.sent;
      nextTrickle += 2000;
    }
    for (Hostile& h : hostile) {
      if (h.kind != Hostile::Oversize || h.cutOff) continue;
      ssize_t n = h.sent < h.bytes.size()
                      ? send(h.fd, h.bytes.data() + h.sent, h.bytes.size() - h.sent, MSG_NOSIGNAL | MSG_DONTWAIT)
                      : 0;
      if (n > 0) h.sent += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        h.cutOff = true;
        continue;
      }
      char byte;
      ssize_t got = recv(h.fd, &byte, 1, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) h.cutOff = true;
    }
    if (elapsed() >= nextRequest) {
      Reply r = Fetch(m_http, "/xml", "admin:admin", 1 << 20, 5000);
      EXPECT_NE(r.head.find("200 OK"), std::string::npos) << r.head;
      EXPECT_GE(r.firstByteMs, 0);
      EXPECT_LT(r.firstByteMs, 1000) << "at " << elapsed() << " ms";
      // The same over TLS: handshake and the reply's first bytes within the second.
      const auto tlsStart = std::chrono::steady_clock::now();
      httptest::TlsClient tls(httptest::ConnectFrom(kRemote, m_http), TLS1_3_VERSION);
      ASSERT_TRUE(tls.Handshake()) << "at " << elapsed() << " ms";
      ASSERT_TRUE(tls.Write("GET /xml HTTP/1.0\r\nAuthorization: Basic " + Basic("admin:admin") + "\r\n\r\n"));
      const std::string head = tls.ReadSome();
      EXPECT_EQ(head.rfind("HTTP/1.0 200 OK", 0), 0u) << head;
      EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tlsStart).count(),
                1000)
          << "TLS at " << elapsed() << " ms";
      ++replies;
      nextRequest += 1000;
    }
    ASSERT_TRUE(watcher.NextFrame(1000)) << "live stalled at " << elapsed() << " ms";
  }
  EXPECT_GE(replies, 5);
  // An oversize request is cut off, never read whole.
  for (Hostile& h : hostile)
    if (h.kind == Hostile::Oversize) {
      EXPECT_TRUE(h.cutOff) << h.sent;
    }

  const Usage loaded = UsageOf(m_server.Pid());
  // Nobody holds a connection without a whole request for longer than the request time-out:
  // the server drops the stalled ones itself.
  auto closedByServer = [](int fd) {
    char buf[256];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  };
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (Hostile& h : hostile)
          if (!closedByServer(h.fd)) return false;
        return true;
      },
      20000));
  for (Hostile& h : hostile) close(h.fd);
  Usage now;
  EXPECT_TRUE(BackTo(baseline, now, 15000)) << "threads " << baseline.threads << " -> " << loaded.threads << " -> "
                                            << now.threads << ", descriptors " << baseline.fds << " -> " << loaded.fds
                                            << " -> " << now.fds;
  EXPECT_TRUE(watcher.NextFrame(1000));
}

}  // namespace
}  // namespace rig
