// The whole service stopped while the recorder's services stay silent (accept and never
// answer): the status service it polls, and the command service an alarm search of a client
// waits on. The stop must not wait for their time-outs. (An RTMP push hanging in a silent
// server's handshake is stopped as promptly: see the RTMP push tests; here no camera is
// offered, since the poll never answered.)
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <string>

#include "SilentPeer.h"
#include "StreamServerRig.h"

namespace rig {
namespace {

class SilentPeersTest : public StreamServerTest {
 protected:
  void BeforeServer() override {
    ASSERT_GT(m_silentStatus.Port(), 0);
    ASSERT_GT(m_silentServices.Port(), 0);
    SetSetting(kPorts, "Diagnostic", "dword:" + std::to_string(m_silentStatus.Port()));
    SetSetting(kPorts, "Data", "dword:" + std::to_string(m_silentServices.Port()));
  }
  testkit::SilentPeer m_silentStatus;
  testkit::SilentPeer m_silentServices;
};

TEST_F(SilentPeersTest, TheServiceStopsWithoutWaitingForThem) {
  // The status poll is under way and gets no answer.
  ASSERT_TRUE(WaitUntil([&] { return m_silentStatus.Accepted() > 0; }, 10000));
  // A client's alarm search waits on the command service (for a minute, unanswered).
  const int client = httptest::ConnectFrom("127.0.0.1", m_http);
  ASSERT_GE(client, 0);
  const std::string request = "GET /alarm?camera=1 HTTP/1.0\r\nAuthorization: Basic YWRtaW46YWRtaW4=\r\n\r\n";
  ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(WaitUntil([&] { return m_silentServices.Accepted() > 0; }, 10000));
  const auto start = std::chrono::steady_clock::now();
  const int status = m_server.Stop(SIGTERM, 60000);
  const auto stopMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The poll's own time-out is 10 s, the search's 60 s; the stop takes far less.
  EXPECT_LT(stopMs, 8000);
  RecordProperty("stop_ms", static_cast<int>(stopMs));
  close(client);
}

}  // namespace
}  // namespace rig
