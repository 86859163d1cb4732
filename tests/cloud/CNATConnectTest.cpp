// The cloud-connect supervisor: its schedule, its reactions to the recorder's named events,
// the report gate, and a prompt stop with the tunnel up.
#include "cloud/CNATConnect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "TunnelTestSupport.h"
#include "compat/time/Clocks.h"
#include "compat/threads/Events.h"

using cloudtest::CloudTest;
using cloudtest::TunnelTest;

namespace {

// Records what the loop does instead of talking to the cloud.
class RecordingSupervisor : public CNATConnect {
 public:
  ~RecordingSupervisor() override { Stop(); }
  int ReportInformation(int full, int skip) override {
    Add("report:" + std::to_string(full) + ":" + std::to_string(skip));
    return 1;
  }
  int ReportHealth(int) override {
    Add("health");
    return 1;
  }
  void StartStopNAT(CNATTraversalDVR*&) override { Add("nat"); }
  void UpdateHostedConnectServerList() override { Add("hosted"); }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
  }
  std::vector<std::string> Take(size_t n) {
    if (!cloudtest::WaitFor([&] { return Calls().size() >= n; }, 5000)) return Calls();
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<std::string> out(m_calls.begin(), m_calls.begin() + static_cast<long>(n));
    m_calls.erase(m_calls.begin(), m_calls.begin() + static_cast<long>(n));
    return out;
  }

 private:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back(call);
  }
  std::mutex m_lock;
  std::vector<std::string> m_calls;
};

using Calls = std::vector<std::string>;

}  // namespace

TEST(Supervisor, ReportIntervalFromTheMacText) {
  EXPECT_EQ(CNATConnect::HashKey(""), 0u);
  EXPECT_EQ(CNATConnect::HashKey("\xff"), 0xFFFFFFFFu);  // the byte counts as a signed char
  EXPECT_EQ(CNATConnect::ReportInterval(""), 2700000u);
  EXPECT_EQ(CNATConnect::ReportInterval("001122330372"), 1806000u);  // hash a multiple of 1789
  EXPECT_EQ(CNATConnect::ReportInterval("001122334455"), 3460000u);
}

TEST_F(CloudTest, SupervisorReactsToEachNamedEvent) {
  RecordingSupervisor supervisor;
  ASSERT_EQ(supervisor.Start(), 1);
  EXPECT_EQ(supervisor.Take(4), (Calls{"hosted", "report:1:0", "health", "nat"}));
  struct Case {
    const char* event;
    Calls want;
  };
  const Case cases[] = {{CNATConnect::EVENT_B077, {"report:1:0", "nat"}},
                        {CNATConnect::EVENT_B081, {"report:1:0"}},
                        {CNATConnect::EVENT_B082, {"report:1:1", "nat"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    sysEventsHandler(c.event);
    EXPECT_EQ(supervisor.Take(c.want.size()), c.want);
  }
  const ULONGLONG start = GetTickCount();
  supervisor.Stop();
  EXPECT_LT(GetTickCount() - start, 1000u);
  EXPECT_TRUE(supervisor.Calls().empty());  // B081 restarted nothing, and nothing is left over
}

TEST_F(CloudTest, ReportGateAndRoundWait) {
  struct Case {
    unsigned int reportOff, enabled;
    int skipped;
  };
  const Case cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 0}};
  RecordingSupervisor supervisor;
  for (const Case& c : cases) {
    SetFarlink("ReportOff", c.reportOff);
    SetFarlink("FarlinkEnabled", c.enabled);
    EXPECT_EQ(CNATConnect::IsReportSkipped(), c.skipped) << c.reportOff << c.enabled;
  }
  // A skipped health report counts as good: the wait is the report interval.
  SetFarlink("ReportOff", 1u);
  SetFarlink("FarlinkEnabled", 0u);
  EXPECT_EQ(supervisor.CNATConnect::ReportHealth(0), 1);
  EXPECT_EQ(supervisor.RoundTimeout(1, 1806000), 1806000u);
  EXPECT_EQ(supervisor.RoundTimeout(0, 1806000), 60000u);
  SetFarlink("DuplicateAlias", 1u);
  EXPECT_EQ(supervisor.RoundTimeout(1, 1806000), 300000u);
}

TEST_F(TunnelTest, SupervisorRegistersKeepsTheTunnelAndStopsWithinASecond) {
  SetFarlink("FarlinkEnabled", 1u);
  SetFarlink("FarlinkAlias", "shop");
  SetPort("Data", static_cast<unsigned int>(testkit::FreeLoopbackPort()));  // no health data
  CNATConnect supervisor;
  ASSERT_EQ(supervisor.Start(), 1);
  ASSERT_TRUE(WaitRelayEvents({"\"event\": \"LOGI\"", "\"alias\": \"shop\""}, 1));
  EXPECT_EQ(CloudRequests({"\"SubCommand\": \"15\""}).size(), 1u);
  EXPECT_EQ(CloudRequests({"\"SubCommand\": \"3\"", "\"Alias\": \"shop\""}).size(), 1u);
  EXPECT_EQ(CloudRequests({"\"SubCommand\": \"0\""}).size(), 1u);
  EXPECT_EQ(Farlink("FarlinkIDL"), "dword:4242");
  const ULONGLONG start = GetTickCount();
  supervisor.Stop();
  EXPECT_LT(GetTickCount() - start, 1000u);
  EXPECT_TRUE(WaitRelayEvents({"\"event\": \"control-end\""}, 1));
}

namespace {

// The real supervisor, with the tunnel client left out; it counts the rounds that reach it.
class RoundCountingSupervisor : public CNATConnect {
 public:
  ~RoundCountingSupervisor() override { Stop(); }
  void StartStopNAT(CNATTraversalDVR*&) override { ++rounds; }
  std::atomic<int> rounds{0};
};

}  // namespace

TEST_F(CloudTest, WithoutAConfiguredCloudNothingIsSentAndThatIsLoggedOnce) {
  testkit::JournalCapture journal;
  ASSERT_TRUE(StartCloud());
  ASSERT_TRUE(StartRecorderServices(R"({"GetInfoforZRMonitor": {"rows": [{"Camera": 1}]}})"));
  // As a recorder whose installer named no cloud, but which once reached one at this address.
  SetFarlink("HostedServerList", "");
  SetFarlink("LastWorkingIP", "127.0.0.1");
  SetFarlink("LastWorkingPort", static_cast<unsigned int>(m_cloud.Port()));
  RoundCountingSupervisor supervisor;
  ASSERT_EQ(supervisor.Start(), 1);
  // The first round (hosted list, full report, health) and a full report on request.
  ASSERT_TRUE(cloudtest::WaitFor([&] { return supervisor.rounds == 1; }));
  sysEventsHandler(CNATConnect::EVENT_B077);
  ASSERT_TRUE(cloudtest::WaitFor([&] { return supervisor.rounds == 2; }));
  EXPECT_EQ(CloudRequests({}).size(), 0u) << "a request reached the cloud while none was configured";
  EXPECT_EQ(cloudtest::CountLines(m_servicesLog, {"GetInfoforZRMonitor"}), 0);  // the health text is not even gathered
  EXPECT_EQ(journal.Matching("Cloud connect is not configured").size(), 1u);
  // Once an installer names the cloud, the next report reaches it.
  SetFarlink("HostedServerList", ("127.0.0.1:" + std::to_string(m_cloud.Port()) + ";").c_str());
  sysEventsHandler(CNATConnect::EVENT_B081);
  EXPECT_TRUE(WaitCloudRequests({"\"SubCommand\": \"0\""}, 1));
}
