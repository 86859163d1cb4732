// The running server's information report to the cloud: the version the service hands the
// cloud layer, and the address it gives.
#include <gtest/gtest.h>

#include <string>

#include "../recorder/SimPeers.h"
#include "StreamServerRig.h"

namespace rig {
namespace {

class CloudReportTest : public StreamServerTest {
 protected:
  void BeforeServer() override {
    ASSERT_TRUE(m_cloud.Start("tools/cloud_sim.py", {"--log", m_dir / "cloud.jsonl"}));
    SetSetting("Orvex DVR\\Farlink\\", "HostedServerList",
               "string:127.0.0.1:" + std::to_string(m_cloud.Port()) + ";");
    // The main application where the installation keeps it, answering "--version".
    SetSetting("Orvex DVR\\", "AppPath", "string:/opt/app/");
    testkit::WriteFile(testkit::InRoot("/opt/app/Server\\Orvex.exe"), "#!/bin/sh\necho \"version=7.0.327 +++\"\n",
                       0755);
  }
  std::vector<std::string> Reports() { return simpeers::LogLines(m_dir / "cloud.jsonl", {"\"SubCommand\": \"0\""}); }

  simpeers::Sim m_cloud;
};

TEST_F(CloudReportTest, InformationReportCarriesTheMainApplicationsVersion) {
  ASSERT_TRUE(WaitUntil([&] { return !Reports().empty(); }, 30000)) << m_server.Output();
  const std::string report = Reports()[0];
  EXPECT_NE(report.find("\"Version\": \"7.00.0327\""), std::string::npos) << report;  // not the server's own
  EXPECT_NE(report.find("\"IP\": \"\""), std::string::npos) << report;
}

}  // namespace
}  // namespace rig
