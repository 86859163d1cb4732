// Several remote clients at once through one tunnel client, and a stop while they run: the
// session list is shared by the listen thread and the owner.
#include <gtest/gtest.h>

#include "TunnelTestSupport.h"
#include "compat/time/Clocks.h"

using cloudtest::Target;

namespace {
class TunnelConcurrency : public cloudtest::TunnelTest {};
}  // namespace

TEST_F(TunnelConcurrency, ParallelSessionsAndAStopWhileTheyRun) {
  Target target;
  Allow("HTTP", target.Port());
  Connect();
  std::vector<std::unique_ptr<testkit::ServerProcess>> probes;
  for (int i = 0; i < 4; ++i) {
    probes.push_back(std::make_unique<testkit::ServerProcess>());
    ASSERT_TRUE(probes.back()->Start({testkit::Python3(), testkit::SourcePath("tools/tunnel_probe.py"), "--relay",
                                      std::to_string(m_relay.Port()), "--serial", cloudtest::kSerial, "--port",
                                      std::to_string(target.Port()), "echo:1000", "echo:70000", "echo:17",
                                      "closed"}));
  }
  for (auto& p : probes) EXPECT_TRUE(p->WaitForOutput("echo 17 ok", 20000)) << p->Output();
  EXPECT_EQ(m_client->Sessions().GetCount(), 4u);
  const ULONGLONG start = GetTickCount();
  m_client.reset();  // stops the listen thread and ends every session
  EXPECT_LT(GetTickCount() - start, 1000u);
  for (auto& p : probes) EXPECT_TRUE(p->WaitForOutput("closed 0")) << p->Output();
}
