// The reports to the cloud service: the information report's fields, the processing of the
// cloud's answers (the cloud ID, the alias, the power-off code), the health report.
#include <gtest/gtest.h>

#include "CloudTestSupport.h"
#include "cloud/COrvexConnectDVR.h"
#include "compat/time/Clocks.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"

using cloudtest::CloudTest;

namespace {

int g_powerOffCalls = 0;
BOOL CountPowerOff(int) {
  ++g_powerOffCalls;
  return TRUE;
}

// Replaces the power-off path for the life of a test.
struct PowerOffGuard {
  PowerOffGuard() : previous(COrvexConnectDVR::SetPowerOffHook(&CountPowerOff)) { g_powerOffCalls = 0; }
  ~PowerOffGuard() { COrvexConnectDVR::SetPowerOffHook(previous); }
  COrvexConnectDVR::PowerOffHook previous;
};

CString MainApplication() { return CString("7.00.0327"); }

// The main application's version as the service gives it, for the life of a test.
struct VersionGuard {
  VersionGuard() : previous(COrvexConnectDVR::SetVersionSource(&MainApplication)) {}
  ~VersionGuard() { COrvexConnectDVR::SetVersionSource(previous); }
  COrvexConnectDVR::VersionSource previous;
};

// A reply of one record with the given fields in order.
void Reply(CFastParser& parser, const std::vector<std::pair<const char*, const char*>>& fields) {
  CFastRequest req;
  for (const auto& [name, value] : fields) req.AddParam(name, value);
  parser.SetData(req.Data());
  parser.EndData();
}

}  // namespace

TEST_F(CloudTest, InformationReportFieldsInOrder) {
  PowerOffGuard guard;
  VersionGuard version;
  ASSERT_TRUE(StartCloud());
  Seed({"user", "bob", "pw", "staff"});
  SetFarlink("FarlinkEnabled", 1u);
  SetFarlink("FarlinkAlias", "shop");
  SetFarlink("PortDataE", 5u);
  SetPort("Live", 23002u);
  SetPort("ChatEnabled", 0u);
  COrvexConnectDVR cloud(nullptr, nullptr, 1);
  ASSERT_EQ(cloud.UpdateInformation(), 1);
  auto lines = CloudRequests({"\"SubCommand\": \"0\""});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(
                "\"names\": [\"Command\", \"SubCommand\", \"ID\", \"IP\", \"MAC\", \"SiteName\", \"Version\", \"OEM\", "
                "\"BoardType\", \"FarlinkEnabled\", \"FarlinkManual\", \"FarlinkAlias\", \"FarlinkAliasB\", "
                "\"RelayServerAddress\", \"RelayServerPort\", \"TeamViewerID\", \"PortData\", \"PortDataE\", "
                "\"PortLive\", \"PortLiveE\", \"PortPlayback\", \"PortPlaybackE\", \"PortRemoteUpdates\", "
                "\"PortRemoteUpdatesE\", \"PortCameraControl\", \"PortCameraControlE\", \"PortRemoteReg\", "
                "\"PortRemoteRegE\", \"PortSmartSearch\", \"PortSmartSearchE\", \"PortChat\", \"PortChatE\", "
                "\"PortHTTP\", \"PortHTTPE\", \"PortMediaServer\", \"PortMediaServerE\", \"PortWebBrowser\", "
                "\"PortWebBrowserE\", \"UsersName\", \"UsersRightForOrvexConnect\"]"),
            std::string::npos)
      << lines[0];
  for (const char* field :
       {"\"ID\": \"0\"", "\"BoardType\": \"-1\"", "\"FarlinkAlias\": \"shop\"", "\"FarlinkAliasB\": \"\"",
        "\"PortLive\": \"23002\"", "\"PortChat\": \"0\"", "\"PortDataE\": \"5\"", "\"SiteName\": \"ORVEX Demo Recorder\"",
        "\"UsersName\": \"admin,bob,operator\"", "\"UsersRightForOrvexConnect\": \"1,0,0\"",
        // The main application's version (not this server's own), and no address where the
        // empty host name resolves to none.
        "\"Version\": \"7.00.0327\"", "\"IP\": \"\""})
    EXPECT_NE(lines[0].find(field), std::string::npos) << field << " in " << lines[0];
  // The accepted answer is stored.
  EXPECT_EQ(Farlink("FarlinkIDL"), "dword:4242");
  EXPECT_EQ(Farlink("ExternalIP"), "string:203.0.113.7");
  EXPECT_EQ(Farlink("FarlyLinkLastState"), "dword:1");
  EXPECT_EQ(cloud.IsCloudReachable(), 1);
  EXPECT_EQ(g_powerOffCalls, 0);

  // A taken alias travels in the second field; a user name with a comma breaks the pairing.
  SetFarlink("DuplicateAlias", 1u);
  Seed({"user", "x,y", "pw", "staff", "--orvexconnect"});
  ASSERT_EQ(cloud.UpdateInformation(), 1);
  lines = CloudRequests({"\"SubCommand\": \"0\""});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\"FarlinkAlias\": \"\", \"FarlinkAliasB\": \"shop\""), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("UsersName"), std::string::npos);
}

TEST_F(CloudTest, ReplyAcceptance) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> fields;
    int accepted;
    int powerOff;
  };
  const std::vector<Case> cases = {
      {"no sub-command", {{"Command", "FarlinkCommand"}, {"Result", "1"}, {"ID", "7"}}, 1, 0},
      {"sub-command 0", {{"Command", "FarlinkCommand"}, {"SubCommand", "0"}, {"Result", "2"}, {"ID", "7"}}, 1, 0},
      {"sub-command 5", {{"Command", "FarlinkCommand"}, {"SubCommand", "5"}, {"Result", "1"}, {"ID", "7"}}, 0, 0},
      {"result 0", {{"Command", "FarlinkCommand"}, {"Result", "0"}, {"ID", "7"}}, 0, 0},
      {"other command", {{"Command", "CheckServer"}, {"Result", "1"}, {"ID", "7"}}, 0, 0},
      {"power off", {{"Command", "FarlinkCommand"}, {"Result", "1"}, {"ID", "7"}, {"Shutdown", "70315862"}}, 1, 1},
      {"other code", {{"Command", "FarlinkCommand"}, {"Result", "1"}, {"ID", "7"}, {"Shutdown", "70315861"}}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFarlink("FarlinkIDL", 99u);
    COrvexConnectDVR cloud(nullptr, nullptr, 1);
    CFastParser reply;
    Reply(reply, c.fields);
    int powerOff = 0;
    EXPECT_EQ(cloud.ProcessUpdateInformation(reply, powerOff), c.accepted);
    EXPECT_EQ(powerOff, c.powerOff);
    EXPECT_EQ(Farlink("FarlinkIDL"), c.accepted ? "dword:7" : "dword:99");
  }
}

TEST_F(CloudTest, CloudIdKeepsBothHalvesAndTheAliasItsField) {
  COrvexConnectDVR cloud(nullptr, nullptr, 1);
  CFastParser reply;
  const std::string alias(40, 'a');
  // 2^32 + 2^31 + 1: the low half has its top bit set.
  Reply(reply, {{"Command", "FarlinkCommand"}, {"Result", "1"}, {"ID", "6442450945"}, {"ChangeAlias", alias.c_str()}});
  int powerOff = 0;
  ASSERT_EQ(cloud.ProcessUpdateInformation(reply, powerOff), 1);
  EXPECT_EQ(Farlink("FarlinkIDH"), "dword:1");
  EXPECT_EQ(cloud.GetID(), 6442450945ull);
  EXPECT_EQ(Farlink("FarlinkAlias"), "string:" + alias.substr(0, 32));
}

TEST_F(CloudTest, PowerOffCodeReachesTheHookOnce) {
  for (const char* code : {"70315862", "70315861"}) {
    SCOPED_TRACE(code);
    PowerOffGuard guard;
    simpeers::Sim cloudSim;
    const std::string log = m_dataDir / (std::string("cloud-") + code + ".log");
    ASSERT_TRUE(cloudSim.Start("tools/cloud_sim.py", {"--shutdown", code, "--log", log}));
    SetFarlink("HostedServerList", ("127.0.0.1:" + std::to_string(cloudSim.Port())).c_str());
    COrvexConnectDVR cloud(nullptr, nullptr, 1);
    EXPECT_EQ(cloud.UpdateInformation(), 1);
    EXPECT_EQ(cloud.UpdateIP(), 1);
    EXPECT_EQ(g_powerOffCalls, std::string(code) == "70315862" ? 2 : 0);
  }
}

TEST_F(CloudTest, UnreachableCloudIsReportedInTheStatus) {
  SetFarlink("HostedServerList", ("127.0.0.1:" + std::to_string(testkit::FreeLoopbackPort())).c_str());
  SetFarlink("FarlinkEnabled", 1u);
  COrvexConnectDVR cloud(nullptr, nullptr, 0);
  EXPECT_EQ(cloud.UpdateInformation(), 0);
  EXPECT_EQ(cloud.IsCloudReachable(), 0);
  EXPECT_EQ(Farlink("FarlinkIDL"), "<none>");
  EXPECT_EQ(Farlink("FarlyLinkLastState"), "dword:0");  // no manual ports: the mapping is not known
  // Short reports: nothing without an ID, the address update with one.
  ASSERT_TRUE(StartCloud());
  SetFarlink("FarlinkIDL", 5u);
  EXPECT_EQ(cloud.ReportInformation(0), 1);
  EXPECT_EQ(CloudRequests({"\"SubCommand\": \"1\"", "\"ID\": \"5\""}).size(), 1u);
  EXPECT_EQ(CloudRequests({"\"SubCommand\": \"0\""}).size(), 0u);
}

TEST_F(CloudTest, HealthReportForwardsTheRecorderText) {
  ASSERT_TRUE(StartCloud());
  ASSERT_TRUE(StartRecorderServices(
      R"({"GetInfoforZRMonitor": [{"rows": [{"Camera": 1, "State": "ok"}, {"Camera": 2, "State": "lost"}]},)"
      R"( {"records": [["Camera", "State"]]}]})"));
  COrvexConnectDVR cloud(nullptr, nullptr, 1);
  EXPECT_EQ(cloud.ReportHealth(), 1);
  EXPECT_EQ(CloudRequests({"\"rows\": [{\"Camera\": \"1\", \"State\": \"ok\"}, {\"Camera\": \"2\", \"State\": \"lost\"}]"})
                .size(),
            1u);
  // No value record: nothing is forwarded.
  EXPECT_EQ(cloud.ReportHealth(), 0);
  EXPECT_EQ(CloudRequests({"\"Camera\""}).size(), 1u);
}

TEST_F(CloudTest, HealthReportEndsWhenStopped) {
  ASSERT_TRUE(StartRecorderServices(R"({"GetInfoforZRMonitor": {"fault": "silence"}})"));
  // A cloud is configured (the health text is gathered only for one); it is never reached.
  SetFarlink("HostedServerList", ("127.0.0.1:" + std::to_string(testkit::FreeLoopbackPort()) + ";").c_str());
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ULONGLONG asked = 0;
  std::thread stopper([&] {
    // Stopped while it waits for the recorder's answer.
    cloudtest::WaitFor([&] { return cloudtest::CountLines(m_servicesLog, {"GetInfoforZRMonitor"}) == 1; });
    asked = GetTickCount();
    SetEvent(stop);
  });
  COrvexConnectDVR cloud(stop, nullptr, 1);
  EXPECT_EQ(cloud.ReportHealth(), 0);
  const ULONGLONG ended = GetTickCount();
  stopper.join();
  EXPECT_GT(asked, 0u);
  EXPECT_LT(ended - asked, 1000u);  // not the 60 s read time-out
  CloseHandle(stop);
}

TEST_F(CloudTest, PortMappingFollowsTheFeatureFlags) {
  struct Case {
    unsigned int enabled, manual, wasEnabled;
    const char* dataE;  // "PortDataE" afterwards
    int portsOk;
  };
  const Case cases[] = {
      {0, 0, 0, "dword:7", 1},      // nothing to map: left alone
      {1, 0, 0, "dword:22801", 0},  // automatic: the defaults, not confirmed
      {0, 0, 1, "dword:0", 0},      // switched off: cleared
      {1, 1, 0, "dword:9001", 1},   // manual: the manual ports
      {0, 1, 0, "dword:9001", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.enabled) + std::to_string(c.manual) + std::to_string(c.wasEnabled));
    SetFarlink("FarlinkEnabled", c.enabled);
    SetFarlink("FarlinkManual", c.manual);
    SetFarlink("FarlinkWasEnabled", c.wasEnabled);
    SetFarlink("PortDataE", 7u);
    SetFarlink("PortDataM", 9001u);
    COrvexConnectDVR cloud(nullptr, nullptr, 0);
    cloud.UpdateUPNP();
    EXPECT_EQ(Farlink("PortDataE"), c.dataE);
    EXPECT_EQ(cloud.ArePortsOk(), c.portsOk);
  }
}
