// Many clients at once against a small slot table that is resized while they come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HTTPDaemonSupport.h"

using namespace httptest;

TEST(HTTPDaemonConcurrency, ClientsSlotsAndResizing) {
  TestDaemon daemon(5000);
  ASSERT_TRUE(daemon.Start(3));
  constexpr int kClients = 6;
  constexpr int kRequests = 15;
  std::atomic<int> served{0}, refused{0}, other{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        int fd = ConnectFrom(t % 2 ? "127.0.0.2" : "127.0.0.1", daemon.LocalPort());
        if (fd < 0) {
          ++other;
          continue;
        }
        send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL);
        Outcome o = ReadToEnd(fd, 10000);
        close(fd);
        // A served reply carries "tls=0" and a refusal is a close with no bytes; anything else
        // counts as other, which must stay zero.
        if (o.bytes.find("tls=0") != std::string::npos)
          ++served;
        else if (o.closed && o.bytes.empty())
          ++refused;
        else
          ++other;
      }
    });
  }
  // The limit shrinks and grows while the clients run, and each change is followed by
  // UpdateSessionStatus.
  for (long n : {2, 4, 1, 3}) {
    daemon.MaxConnections(n);
    daemon.UpdateSessionStatus();
  }
  for (auto& c : clients) c.join();
  // Every request is either served or refused: 6 clients times 15 requests gives 90.
  EXPECT_EQ(served + refused, kClients * kRequests);
  EXPECT_EQ(other.load(), 0);
  EXPECT_GT(served.load(), 0);
  // Once the daemon stops listening, no session may remain.
  daemon.Listening(0);
  EXPECT_EQ(daemon.SessionCount(), 0);
}
