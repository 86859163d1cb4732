// The tunnel client against the simulated relay: the log-on message, heartbeats, a silent
// relay, a session request of an unknown type.
#include "cloud/CNATTraversalDVR.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TunnelTestSupport.h"
#include "cloud/NATFunctions.h"
#include "common/util/IPAddress.h"
#include "compat/time/Clocks.h"

using cloudtest::CloudTest;
using cloudtest::TunnelTest;

TEST_F(TunnelTest, LogonMessageLayoutAndHeartbeats) {
  Connect("shop");
  EXPECT_EQ(m_client->IsConnected(), 1);
  EXPECT_EQ(m_client->GetInterval(), 1000u);
  auto logi = simpeers::LogLines(m_relayLog, {"\"event\": \"LOGI\""});
  ASSERT_EQ(logi.size(), 1u);
  // "HHHH" "LOGI", the local address, 7, the interval 1000, flags 0, the serial, the alias.
  char address[9];
  const unsigned int ip = IPString2Uint(NATGetLocalIP());
  snprintf(address, sizeof address, "%02x%02x%02x%02x", ip & 255, (ip >> 8) & 255, (ip >> 16) & 255, ip >> 24);
  const std::string raw = "48484848" "4c4f4749" + std::string(address) + "07000000" "e8030000" "00000000"
                          "5245434f524445523031000000000000" "73686f70" + std::string(56, '0');
  EXPECT_NE(logi[0].find("\"raw\": \"" + raw + "\""), std::string::npos) << logi[0];
  // Heartbeats keep the link: still one log-on after several of them.
  ASSERT_TRUE(WaitRelayEvents({"\"event\": \"HKSD\""}, 4));
  EXPECT_EQ(cloudtest::CountLines(m_relayLog, {"\"event\": \"LOGI\""}), 1);
}

TEST_F(TunnelTest, SilentRelayIsLeftAndLoggedOnToAgain) {
  simpeers::Sim silent;
  const std::string log = m_dataDir / "silent.log";
  ASSERT_TRUE(silent.Start("tools/relay_full_sim.py", {"--heartbeat-ms", "0", "--log", log}));
  // No cloud endpoint is allowed, so the relay settings are used as they stand.
  SetFarlink("ForcePort", 1u);
  SetFarlink("RelayServerAddress", "127.0.0.1");
  SetFarlink("RelayServerPort", static_cast<unsigned int>(silent.Port()));
  SetFarlink("RelayServerInterval", 100u);  // 5200 ms of silence at most
  m_client = std::make_unique<CNATTraversalDVR>();
  ASSERT_EQ(m_client->StartStop(1, 1), 1);
  ASSERT_TRUE(cloudtest::WaitFor([&] { return cloudtest::CountLines(log, {"\"event\": \"LOGI\""}) >= 2; }, 15000));
  EXPECT_GE(cloudtest::CountLines(log, {"\"event\": \"control-end\""}), 1);
}

TEST_F(TunnelTest, SessionRequestOfTypeZeroCreatesNothing) {
  testkit::JournalCapture journal;
  simpeers::Sim relay;
  const std::string log = m_dataDir / "type0.log";
  ASSERT_TRUE(relay.Start("tools/relay_full_sim.py", {"--session-type", "0", "--session-wait", "1", "--log", log}));
  SetFarlink("ForcePort", 1u);
  SetFarlink("RelayServerAddress", "127.0.0.1");
  SetFarlink("RelayServerPort", static_cast<unsigned int>(relay.Port()));
  m_client = std::make_unique<CNATTraversalDVR>();
  ASSERT_EQ(m_client->StartStop(1, 1), 1);
  auto r = testkit::RunProgram({testkit::Python3(), testkit::SourcePath("tools/tunnel_probe.py"), "--relay",
                                std::to_string(relay.Port()), "--serial", cloudtest::kSerial, "--port", "22810"});
  EXPECT_EQ(r.output, "refused\n");
  EXPECT_EQ(m_client->Sessions().GetCount(), 0u);
  bool logged = false;
  for (const auto& e : journal.Matching("ORVEX Ignored Assert"))
    logged = logged || (e.codeFile == "CODE_FILE=NATDVRSessions" && e.codeLine == "CODE_LINE=30");
  EXPECT_TRUE(logged);
  // The control link goes on.
  EXPECT_EQ(cloudtest::CountLines(log, {"\"event\": \"LOGI\""}), 1);
  EXPECT_EQ(cloudtest::CountLines(log, {"\"event\": \"control-end\""}), 0);
}

TEST_F(CloudTest, StopEndsTheRelayEchoTestAtOnce) {
  LoopbackListener silent;  // the only relay on offer: takes the "TEST", never echoes
  ASSERT_TRUE(StartCloud({"--relay", "127.0.0.1:" + std::to_string(silent.Port()) + ":1"}));
  std::atomic<int> accepted{-1};
  std::thread acceptor([&] { accepted = silent.Accept(); });
  CNATTraversalDVR client;
  ASSERT_EQ(client.StartStop(1, 0), 1);
  ASSERT_TRUE(cloudtest::WaitFor([&] { return accepted >= 0; }));
  acceptor.join();
  const ULONGLONG start = GetTickCount();
  client.StartStop(0, 0);
  EXPECT_LT(GetTickCount() - start, 2000u);  // the echo test alone waits 10 s
  close(accepted);
}
