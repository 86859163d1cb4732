// The whole service stopped while the recorder's status service it polls stays silent (accepts
// and never answers): the stop must not wait for the poll's time-out. (An RTMP push hanging in
// a silent server's handshake is stopped as promptly: see the RTMP push tests; here no camera
// is offered, since the poll never answered.)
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
    SetSetting(kPorts, "Diagnostic", "dword:" + std::to_string(m_silentStatus.Port()));
  }
  testkit::SilentPeer m_silentStatus;
};

TEST_F(SilentPeersTest, TheServiceStopsWithoutWaitingForThem) {
  // The status poll is under way and gets no answer.
  ASSERT_TRUE(WaitUntil([&] { return m_silentStatus.Accepted() > 0; }, 10000));
  const auto start = std::chrono::steady_clock::now();
  const int status = m_server.Stop(SIGTERM, 60000);
  const auto stopMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The poll's own time-out is 10 s; the stop takes far less.
  EXPECT_LT(stopMs, 8000);
  RecordProperty("stop_ms", static_cast<int>(stopMs));
}

}  // namespace
}  // namespace rig
