// The server's peers die and come back while clients watch, directly and through the relay:
// memcached, the database, the recorder's live port and command services, the relay. The
// server keeps serving, a setting written in the meantime is not lost, live video comes back
// within ten seconds of the peer (through the relay: of the server's new logon there), also
// when the live port goes three times in a row, and no thread or descriptor is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "../recorder/SimPeers.h"
#include "StreamServerRig.h"
#include "common/settings/CRegistry.h"

namespace rig {
namespace {

enum class Fault { Memcached, Database, LivePort, CommandServices, Relay };

std::string Name(Fault f) {
  switch (f) {
    case Fault::Memcached: return "Memcached";
    case Fault::Database: return "Database";
    case Fault::LivePort: return "LivePort";
    case Fault::CommandServices: return "CommandServices";
    case Fault::Relay: return "Relay";
  }
  return "";
}

class PeerFaultsTest : public StreamServerTest, public testing::WithParamInterface<Fault> {
 protected:
  void BeforeServer() override {
    // Cloud connect through the simulated cloud to the simulated relay, on fixed ports.
    const int relay = testkit::FreeLoopbackPort();
    ASSERT_TRUE(m_relay.Start({testkit::Python3(), testkit::SourcePath("tools/relay_full_sim.py"), "--port",
                               std::to_string(relay), "--log", m_dir / "relay.jsonl"},
                              relay));
    ASSERT_TRUE(m_cloud.Start("tools/cloud_sim.py", {"--relay", "127.0.0.1:" + std::to_string(relay) + ":1", "--log",
                                                     m_dir / "cloud.jsonl"}));
    const std::string farlink = "Orvex DVR\\Farlink\\";
    SetSetting(farlink, "HostedServerList", "string:127.0.0.1:" + std::to_string(m_cloud.Port()) + ";");
    SetSetting(farlink, "FarlinkEnabled", "dword:1");
    SetSetting(farlink, "FarlinkAlias", "string:outage");
    SetSetting("Orvex DVR\\", "DVRGUID", "string:" + std::string(kSerial));
    // Remote clients reach the HTTP port through the tunnel.
    SetSetting(kPorts, "HTTP", "dword:" + std::to_string(m_http));
  }

  static constexpr const char* kSerial = "OUTAGE01";
  std::unique_ptr<RelayWatcher> WatchThroughRelay() {
    return std::make_unique<RelayWatcher>(kSerial, m_relay.Port(), m_http, "/live?camera=1&fps=10", "admin:admin");
  }
  // A frame within the time, from the open watcher or from new ones.
  template <typename Watcher, typename Make>
  bool FrameWithin(std::unique_ptr<Watcher>& watcher, Make make, std::chrono::seconds limit) {
    const auto start = std::chrono::steady_clock::now();
    if (watcher->NextFrame(3000)) return true;
    while (std::chrono::steady_clock::now() - start < limit) {
      watcher = make();
      if (watcher->NextFrame(2000)) return true;
    }
    return false;
  }

  // The server's threads and descriptors once they have stayed the same for three looks in a
  // row, half a second apart: what starting the watchers set going has wound up by then.
  Usage SettledUsage() {
    Usage last = UsageOf(m_server.Pid());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (int same = 0; same < 3 && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const Usage now = UsageOf(m_server.Pid());
      same = now.threads == last.threads && now.fds == last.fds ? same + 1 : 0;
      last = now;
    }
    return last;
  }

  size_t RelayLogons() const { return simpeers::LogLines(m_dir / "relay.jsonl", {"\"LOGI\""}).size(); }

  void Kill(Fault f) {
    switch (f) {
      case Fault::Memcached: m_memcached.Kill(); break;
      // The server is refused as by a stopped SQL Server: its configured port answers no more.
      case Fault::Database: testkit::WriteFile(dbtest::MssqlConfPath(), "[network]\ntcpport = 1\n"); break;
      case Fault::LivePort: m_live.Kill(); break;
      case Fault::CommandServices: m_services.Kill(); break;
      case Fault::Relay: m_relay.Kill(); break;
    }
  }
  bool Restart(Fault f) {
    switch (f) {
      case Fault::Memcached: return m_memcached.Restart();
      case Fault::Database: testkit::WriteFile(dbtest::MssqlConfPath(), "[network]\ntcpport = 1433\n"); return true;
      case Fault::LivePort: return m_live.Restart();
      case Fault::CommandServices: return m_services.Restart();
      case Fault::Relay: return m_relay.Restart();
    }
    return false;
  }

  Peer m_relay;
  simpeers::Sim m_cloud;
};

LONG WriteCameraName(const std::string& name) {
  return CRegistry("Orvex DVR\\Channel1\\").WriteValue("CameraName", name.c_str());
}

TEST_P(PeerFaultsTest, ServerRidesOutThePeersDeathAndReturn) {
  const Fault fault = GetParam();
  auto watcher = std::make_unique<LiveWatcher>(m_http, "/live?camera=1&fps=10", "admin:admin");
  ASSERT_TRUE(watcher->NextFrame(20000)) << m_server.Output();
  ASSERT_NE(Fetch(m_http, "/xml", "admin:admin").body.find("<root "), std::string::npos);
  // A failed login starts the audit's writer threads, which then live as long as the server.
  ASSERT_NE(Fetch(m_http, "/xml", "admin:wrong").head.find("401"), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return RelayLogons() > 0; }, 20000)) << "no relay logon";
  auto remote = WatchThroughRelay();
  ASSERT_TRUE(remote->NextFrame(20000)) << "no live video through the relay";
  const size_t logons = RelayLogons();
  ASSERT_TRUE(watcher->NextFrame(2000));
  ASSERT_TRUE(remote->NextFrame(2000));
  const Usage baseline = SettledUsage();

  // The live port goes and comes back again and again, as a recorder's restarting service does.
  const int rounds = fault == Fault::LivePort ? 3 : 1;
  const std::string name = "After" + Name(fault);
  LONG written = ERROR_SUCCESS;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("death and return " + std::to_string(round));
    Kill(fault);
    // While the peer is away: a setting is written, clients keep asking.
    if (round == 1) written = WriteCameraName(name);
    for (const char* path : {"/xml", "/ptz?camera=1&pan=1", "/live?camera=1", "/"}) {
      Fetch(m_http, path, "admin:admin", 64 * 1024, 10000);
      EXPECT_TRUE(m_server.Running()) << path;
    }

    ASSERT_TRUE(Restart(fault));
    // Only a frame sent from now on shows that video came back, not one received before.
    watcher->Discard();
    remote->Discard();
    // Live video: the open push goes on, or a new one starts, within ten seconds.
    EXPECT_TRUE(FrameWithin(
        watcher, [&] { return std::make_unique<LiveWatcher>(m_http, "/live?camera=1&fps=10", "admin:admin"); },
        std::chrono::seconds(10)))
        << "no live video within 10 s of the peer's return";
    // Through the relay likewise, once the server is logged on there again.
    if (fault == Fault::Relay) {
      EXPECT_TRUE(WaitUntil([&] { return RelayLogons() > logons; }, 30000)) << "the server did not log on again";
    }
    EXPECT_TRUE(FrameWithin(remote, [&] { return WatchThroughRelay(); }, std::chrono::seconds(10)))
        << "no live video through the relay within 10 s";
  }

  // A write refused while the peer was away is refused as a whole and succeeds now; a write
  // that was accepted is not lost. Either way the server shows it.
  if (written != ERROR_SUCCESS) {
    EXPECT_EQ(fault, Fault::Database) << "only the database may refuse a setting";
    EXPECT_TRUE(WaitUntil([&] { return WriteCameraName(name) == ERROR_SUCCESS; }, 15000));
  }
  EXPECT_TRUE(WaitUntil([&] { return Fetch(m_http, "/xml", "admin:admin").body.find(name) != std::string::npos; },
                        15000))
      << Fetch(m_http, "/xml", "admin:admin").body.substr(0, 600);

  EXPECT_TRUE(m_server.Running());
  Usage now;
  EXPECT_TRUE(BackTo({baseline.threads, baseline.fds}, now, 15000))
      << "threads " << baseline.threads << " -> " << now.threads << ", descriptors " << baseline.fds << " -> "
      << now.fds;
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerFaultsTest,
                         testing::Values(Fault::Memcached, Fault::Database, Fault::LivePort, Fault::CommandServices,
                                         Fault::Relay),
                         [](const testing::TestParamInfo<Fault>& info) { return Name(info.param); });

}  // namespace
}  // namespace rig
