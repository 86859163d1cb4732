// The cache client against servers that misbehave: one that accepts connections and never
// answers, and one that is away while values are written.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SettingsTestSupport.h"
#include "common/settings/CDvrRegistry.h"
#include "common/settings/CMemcachedClient.h"
#include "common/settings/CRegistry.h"
#include "common/settings/RegistryValueStore.h"

namespace settingstest {
namespace {

// A loopback port whose connections the kernel completes and nobody ever reads: a server
// that is stopped or wedged.
class SilentServer {
 public:
  SilentServer() {
    m_socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(m_socket, 64) != 0 ||
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    m_port = ntohs(address.sin_port);
  }
  ~SilentServer() { close(m_socket); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
  int Port() const { return m_port; }

 private:
  int m_socket = -1;
  int m_port = 0;
};

int ListenOnLoopback(int& port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(s, 64) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(s);
    return -1;
  }
  port = ntohs(address.sin_port);
  return s;
}

// A loopback hop in front of the test's memcached that can be cut: while cut, connections
// are closed as soon as they arrive, so the server is out of reach and keeps its entries.
class CacheLink {
 public:
  explicit CacheLink(int targetPort) : m_target(targetPort) {
    if (pipe(m_stop) != 0) return;
    m_listen = ListenOnLoopback(m_port);
    if (m_listen >= 0) m_acceptor = std::thread([this] { Accept(); });
  }
  ~CacheLink() {
    if (write(m_stop[1], "x", 1) != 1) perror("CacheLink stop");
    if (m_acceptor.joinable()) m_acceptor.join();
    for (std::thread& t : m_pumps) t.join();
    for (int s : m_stalled) close(s);
    close(m_listen);
    close(m_stop[0]);
    close(m_stop[1]);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
  void Cut(bool cut) { m_cut = cut; }
  // While stalled, connections are taken and never answered: a wedged server.
  void Stall(bool stall) { m_stall = stall; }

 private:
  void Accept() {
    for (;;) {
      pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
      int client = accept(m_listen, nullptr, nullptr);
      if (client < 0) continue;
      if (m_stall) {
        m_stalled.push_back(client);
        continue;
      }
      int server = -1;
      if (!m_cut) {
        server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(m_target));
        if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          close(server);
          server = -1;
        }
      }
      if (server < 0) {
        close(client);
        continue;
      }
      m_pumps.emplace_back([this, client, server] { Pump(client, server); });
    }
  }
  // Copies both ways until either side closes or the link is destroyed.
  void Pump(int a, int b) {
    char buffer[65536];
    for (;;) {
      pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
      if (poll(fds, 3, -1) < 0 || fds[2].revents) break;
      int from = fds[0].revents ? a : b, to = from == a ? b : a;
      ssize_t n = read(from, buffer, sizeof buffer);
      if (n <= 0 || write(to, buffer, size_t(n)) != n) break;
    }
    close(a);
    close(b);
  }

  int m_target;
  int m_port = 0;
  int m_listen = -1;
  int m_stop[2] = {-1, -1};
  std::atomic<bool> m_cut{false};
  std::atomic<bool> m_stall{false};
  std::vector<int> m_stalled;  // only the acceptor adds to it, read after it is joined
  std::thread m_acceptor;
  std::vector<std::thread> m_pumps;  // only the acceptor adds to it, joined before it is read
};

class CMemcachedClientTest : public SettingsTest {
 protected:
  // The server every client of this test process reaches (looked up once per process: to be
  // called before the first client is made).
  void UseServer(const std::string& address) { setenv("ORVEX_ENDPOINT_MEMCACHED", address.c_str(), 1); }
};

TEST_F(CMemcachedClientTest, AServerThatNeverAnswersDoesNotHoldEveryRead) {
  Store("Orvex DVR\\IPPorts\\", "HTTP", "dword:8080");
  Store("Orvex DVR\\", "SiteName", "string:Depot");
  SilentServer silent;
  ASSERT_NE(silent.Port(), 0);
  UseServer(silent.Address());

  const auto start = std::chrono::steady_clock::now();
  // Each read makes its own clients, as the callers do; each would wait for the cache's
  // answer (and again for its write) without a bound of its own.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CDvrRegistry(270).ReadIntValue("HTTP", 1), 8080u);
    EXPECT_STREQ(CRegistry(2L).ReadVStringValue("SiteName", "x"), "Depot");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Orvex DVR\\IPPorts", 0, KEY_READ, &key), 0);
    unsigned int type = 0, value = 0, length = sizeof value;
    EXPECT_EQ(RegQueryValueEx(key, "HTTP", nullptr, &type, reinterpret_cast<unsigned char*>(&value), &length), 0);
    EXPECT_EQ(value, 8080u);
    RegCloseKey(key);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // One short wait in all: 12 reads that each waited seconds would take minutes.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST_F(CMemcachedClientTest, WritesThatMissedTheCacheAreNotOverruledByItLater) {
  CacheLink link(m_memcached.Port());
  UseServer(link.Address());
  Store("Orvex DVR\\IPPorts\\", "HTTP", "dword:8080");
  Store("Orvex DVR\\IPPorts\\", "Live", "dword:8181");
  EXPECT_EQ(CDvrRegistry(270).ReadIntValue("HTTP", 1), 8080u);  // now cached
  EXPECT_EQ(CRegistry(272L).ReadIntValue("Live", 1), 8181u);
  std::string cached;
  ASSERT_TRUE(CacheGet(ValueKey("Orvex DVR\\IPPorts\\", "HTTP"), &cached));
  EXPECT_EQ(cached, "dword:8080");

  // The cache is out of reach while the values change; it comes back with its old entries.
  link.Cut(true);
  EXPECT_EQ(CDvrRegistry(270).WriteValue("HTTP", 9090u), 0);
  EXPECT_EQ(CRegistry(272L).WriteValue("Live", 9191u), 0);
  link.Cut(false);

  EXPECT_EQ(CDvrRegistry(270).ReadIntValue("HTTP", 1), 9090u);
  EXPECT_EQ(CRegistry(272L).ReadIntValue("Live", 1), 9191u);
  ASSERT_TRUE(CacheGet(ValueKey("Orvex DVR\\IPPorts\\", "HTTP"), &cached));
  EXPECT_EQ(cached, "dword:9090");
}

TEST_F(CMemcachedClientTest, AWriteSkippedAfterATimeOutIsNotOverruledByTheCacheLater) {
  CacheLink link(m_memcached.Port());
  UseServer(link.Address());
  Store("Orvex DVR\\IPPorts\\", "HTTP", "dword:8080");
  EXPECT_EQ(CDvrRegistry(270).ReadIntValue("HTTP", 1), 8080u);  // now cached

  // A read that times out makes the process leave the cache alone for a while; the write
  // made meanwhile reaches only the database.
  link.Stall(true);
  EXPECT_EQ(CRegistry(272L).ReadIntValue("Live", 7), 7u);
  link.Stall(false);
  EXPECT_EQ(CDvrRegistry(270).WriteValue("HTTP", 9090u), 0);
  std::string cached;
  ASSERT_TRUE(CacheGet(ValueKey("Orvex DVR\\IPPorts\\", "HTTP"), &cached));
  EXPECT_EQ(cached, "dword:8080");

  // Once this process reaches the cache again, other programs no longer read the old entry.
  EXPECT_TRUE(testkit::WaitUntil(
      [&] {
        CDvrRegistry(0).ReadIntValue("Other", 1);
        return !(CacheGet(ValueKey("Orvex DVR\\IPPorts\\", "HTTP"), &cached) && cached == "dword:8080");
      },
      20000))
      << "the old entry is still cached";
}

TEST_F(CMemcachedClientTest, AKeyDeletedWhileTheCacheWasAwayIsNotReadFromIt) {
  CacheLink link(m_memcached.Port());
  UseServer(link.Address());
  Store("Orvex DVR\\Gone\\", "Name", "string:old");
  {
    CDvrRegistry node(0);
    node.ChangeNode(CString("Orvex DVR\\Gone\\"), nullptr);
    EXPECT_STREQ(node.ReadStringValue("Name", "none"), "old");  // now cached
  }

  link.Cut(true);
  EXPECT_EQ(CDvrRegistry(0).DeleteKey("Orvex DVR\\Gone\\"), 1);  // its flush is lost
  link.Cut(false);

  CDvrRegistry again(0);
  again.ChangeNode(CString("Orvex DVR\\Gone\\"), nullptr);
  EXPECT_STREQ(again.ReadStringValue("Name", "none"), "none");
}

}  // namespace
}  // namespace settingstest
