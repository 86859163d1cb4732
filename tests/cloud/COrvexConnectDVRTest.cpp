// The cloud transport: endpoint order, the remembered endpoint, the hosted list, port names,
// relay choice; against the simulated cloud service and relay where a peer is needed.
#include "cloud/COrvexConnectDVR.h"

#include <gtest/gtest.h>

#include "CloudTestSupport.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "compat/time/Clocks.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"

using cloudtest::CloudTest;

namespace {

// Records every endpoint tried instead of connecting; succeeds at one chosen endpoint.
class RecordingConnect : public COrvexConnectDVR {
 public:
  RecordingConnect() : COrvexConnectDVR(nullptr, nullptr, 1) {}
  int SendRequestEx(const char*, CFastParser&, const char* host, long port) override {
    std::string at = std::string(host) + ":" + std::to_string(port);
    attempts.push_back(at);
    return at == succeedAt ? 1 : 0;
  }
  std::vector<std::string> attempts;
  std::string succeedAt;
};

// Records the relays whose echo test is asked for; each passes without a network.
class RecordingRelayTest : public COrvexConnectDVR {
 public:
  RecordingRelayTest() : COrvexConnectDVR(nullptr, nullptr, 1) {}
  int TestRelay(const char* host, int port, const char*) override {
    tested.push_back(std::string(host) + ":" + std::to_string(port));
    return 1;
  }
  std::vector<std::string> tested;
};

std::vector<std::string> Parsed(const char* text) {
  CList<CIPPortEntry> list;
  COrvexConnectDVR::ParseHostedConnectServerList(text, list);
  std::vector<std::string> out;
  POSITION pos = list.GetHeadPosition();
  while (pos) {
    const CIPPortEntry& e = list.GetNext(pos);
    out.push_back(std::string(e.address) + "|" + std::to_string(e.port));
  }
  return out;
}

}  // namespace

TEST_F(CloudTest, EndpointOrderFollowsForcePortHostedListAndRememberedEndpoint) {
  struct Case {
    const char* name;
    unsigned int force;
    const char* hosted;
    const char* lastIP;
    unsigned int lastPort;
    const char* succeed;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // No cloud configured (no endpoint is built in): nothing is asked, not even an endpoint
      // remembered from before, whatever the forced port.
      {"nothing configured", 0, "", "", 0, "", {}},
      {"remembered without a list", 0, "", "10.0.0.9", 80, "10.0.0.9:80", {}},
      {"force 443 without a list", 443, "", "10.0.0.9", 443, "", {}},
      {"list of unusable pieces", 0, "a;b:0;", "10.0.0.9", 80, "", {}},
      {"force 22703 allows 22700", 22703, "a:22700;b:22703", "a", 22700, "", {"a:22700", "a:22700", "b:22703"}},
      {"hosted list in order", 0, "a:1;b:2", "", 0, "", {"a:1", "b:2"}},
      {"remembered in list", 0, "a:1;b:2", "b", 2, "", {"b:2", "a:1", "b:2"}},
      {"remembered not in list", 0, "a:1;b:2", "c", 3, "", {"a:1", "b:2"}},
      {"hosted list filtered by force", 2, "a:1;b:2", "", 0, "", {"b:2"}},
      {"first success ends", 0, "a:1;b:2", "", 0, "a:1", {"a:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFarlink("ForcePort", c.force);
    SetFarlink("HostedServerList", c.hosted);
    SetFarlink("LastWorkingIP", c.lastIP);
    SetFarlink("LastWorkingPort", c.lastPort);
    RecordingConnect cloud;
    cloud.succeedAt = c.succeed;
    CFastParser reply;
    EXPECT_EQ(cloud.SendRequestToOrvexConnect("x", reply), c.want.empty() || !*c.succeed ? 0 : 1);
    EXPECT_EQ(cloud.attempts, c.want);
  }
}

TEST(HostedServerList, ParsesWellFormedPiecesOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a:1;b", {"a|1"}},
      {"a:1;nocolon;c:0", {"a|1"}},
      {":5;d:22700;", {"d|22700"}},
      {"e:65535;f:65536;g:-1;h:80x", {"e|65535", "h|80"}},
      {"i:1:2", {"i|1"}},  // strtol stops at the second colon
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.text), c.want) << c.text;
  CList<CIPPortEntry> list;
  COrvexConnectDVR::ParseHostedConnectServerList("Host:80;host:81", list);
  EXPECT_EQ(COrvexConnectDVR::IfInHostedServerList(list, "Host", 80), 1);
  EXPECT_EQ(COrvexConnectDVR::IfInHostedServerList(list, "host", 80), 0);
}

TEST(PortNames, IndicesOutsideTheTableAreRefused) {
  struct Case {
    long index;
    const char* suffix;
    const char* prefix;
    const char* want;
  };
  const Case cases[] = {{0, "", "", "Data"},           {5, "", "", "RemoteRegistration"},
                        {5, "Enabled", "", "RemoteRegistrationEnabled"},
                        {5, "E", "Port", "PortRemoteRegE"}, {8, "M", "Port", "PortHTTPM"},
                        {10, "", "", "WebBrowser"},    {11, "", "", ""},
                        {12, "", "Port", ""},          {-1, "", "", ""}};
  for (const Case& c : cases) EXPECT_STREQ(COrvexConnectDVR::GetPortName(c.index, c.suffix, c.prefix), c.want) << c.index;
  EXPECT_EQ(COrvexConnectDVR::GetDefaultPort(7), 22809);
  EXPECT_EQ(COrvexConnectDVR::GetDefaultPort(11), 0);
}

TEST_F(CloudTest, RequestThroughTheSimulatorRemembersTheEndpoint) {
  ASSERT_TRUE(StartCloud());
  COrvexConnectDVR cloud(nullptr, nullptr, 1);
  CFastParser reply;
  ASSERT_EQ(cloud.GetHostedServerList(reply), 1);
  reply.MoveFirst();
  EXPECT_EQ(reply.GetLongField("port", 0), m_cloud.Port());
  EXPECT_EQ(Farlink("LastWorkingIP"), "string:127.0.0.1");
  EXPECT_EQ(Farlink("LastWorkingPort"), "dword:" + std::to_string(m_cloud.Port()));
  EXPECT_EQ(cloud.UpdateHostedConnectServerList(), 1);
  EXPECT_EQ(Farlink("HostedServerList"), "string:127.0.0.1:" + std::to_string(m_cloud.Port()) + ";");
}

TEST_F(CloudTest, CloudFaultsAreFailuresAndLeaveTheRememberedEndpoint) {
  ASSERT_TRUE(StartCloud({"--fault", "15=close", "--fault", "15=empty", "--fault", "15=hang"}));
  SetFarlink("LastWorkingIP", "127.0.0.1");
  SetFarlink("LastWorkingPort", 1u);  // not in the hosted list: never tried
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  for (const char* fault : {"close", "empty"}) {
    SCOPED_TRACE(fault);
    COrvexConnectDVR cloud(stop, nullptr, 1);
    CFastParser reply;
    EXPECT_EQ(cloud.GetHostedServerList(reply), 0);
    EXPECT_EQ(Farlink("LastWorkingPort"), "dword:1");
  }
  // A hanging cloud is left as soon as the stop event is set.
  std::thread stopper([&] {
    cloudtest::WaitFor([&] { return CloudRequests({"\"SubCommand\": \"15\""}).size() >= 3; });
    SetEvent(stop);
  });
  COrvexConnectDVR cloud(stop, nullptr, 1);
  CFastParser reply;
  ULONGLONG start = GetTickCount();
  EXPECT_EQ(cloud.GetHostedServerList(reply), 0);
  stopper.join();
  EXPECT_LT(GetTickCount() - start, 5000u);
  CloseHandle(stop);
}

TEST_F(CloudTest, RelayChoiceTakesTheFirstRelayThatEchoes) {
  ASSERT_TRUE(StartRelay());
  const int dead = testkit::FreeLoopbackPort();
  const std::string live = "127.0.0.1:" + std::to_string(m_relay.Port());
  // The cloud's own port also names a relay (on another address), for the forced choice below.
  const std::string cloudPort = std::to_string(testkit::FreeLoopbackPort());
  ASSERT_TRUE(StartCloud({"--port", cloudPort, "--relay", "127.0.0.1:" + std::to_string(dead) + ":4", "--relay",
                          live + ":6", "--relay", "127.0.0.2:" + cloudPort + ":8"}));
  ASSERT_EQ(std::to_string(m_cloud.Port()), cloudPort);
  SetFarlink("RelayServerAddress", "old");
  COrvexConnectDVR cloud(nullptr, nullptr, 1);
  EXPECT_EQ(cloud.GetRelayServer(), 1);
  EXPECT_EQ(Farlink("RelayServerAddress"), "string:127.0.0.1");
  EXPECT_EQ(Farlink("RelayServerPort"), "dword:" + std::to_string(m_relay.Port()));
  EXPECT_EQ(CloudRequests({"\"SubCommand\": \"10\"", "\"RelayIdx\": \"6\""}).size(), 1u);

  // ForcePort keeps only the relays on that port. Forced to the cloud's own port the cloud is
  // still reached: it is asked for its relays again, only the row on that port is tried (the
  // live relay is not), and the cloud is told which one is used.
  SetFarlink("RelayServerAddress", "old");
  SetFarlink("ForcePort", static_cast<unsigned int>(m_cloud.Port()));
  RecordingRelayTest forced;
  EXPECT_EQ(forced.GetRelayServer(), 1);
  EXPECT_EQ(forced.tested, (std::vector<std::string>{"127.0.0.2:" + cloudPort}));
  EXPECT_EQ(CloudRequests({"\"SubCommand\": \"9\""}).size(), 2u);
  EXPECT_EQ(CloudRequests({"\"SubCommand\": \"10\"", "\"RelayIdx\": \"8\""}).size(), 1u);
  EXPECT_EQ(Farlink("RelayServerAddress"), "string:127.0.0.2");
  EXPECT_EQ(Farlink("RelayServerPort"), "dword:" + cloudPort);

  // Forced to a port no relay and no cloud endpoint has: nothing is asked, nothing changes.
  SetFarlink("RelayServerAddress", "old");
  SetFarlink("ForcePort", static_cast<unsigned int>(dead));
  RecordingRelayTest none;
  EXPECT_EQ(none.GetRelayServer(), 0);
  EXPECT_TRUE(none.tested.empty());
  EXPECT_EQ(CloudRequests({"\"SubCommand\": \"9\""}).size(), 2u);
  EXPECT_EQ(Farlink("RelayServerAddress"), "string:old");
}
