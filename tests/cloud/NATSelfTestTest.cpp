// The relay self-test and the relay serial with stored settings: the supervisor's part (a relay
// address written back once the feature is switched on) is played by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "../recorder/SimPeers.h"
#include "SettingsTestSupport.h"
#include "cloud/NATFunctions.h"
#include "common/settings/CRegistry.h"
#include "common/system/MacAddress.h"

namespace settingstest {
namespace {

int Running(const char*) { return 1; }

class NATSelfTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    EmptyStore();
    SetNATServiceCheck(Running);
  }
  void TearDown() override { SetNATServiceCheck(nullptr); }
};

TEST_F(NATSelfTest, SelfTestThroughTheRelayToTheSmartSearchService) {
  const std::string mac = static_cast<const char*>(GetMacAddress());
  if (mac.empty()) GTEST_SKIP() << "no network interface with a MAC address";
  simpeers::Sim services;
  ASSERT_TRUE(services.Start("tools/services_sim.py", {})) << services.Output();
  const int smartSearch = services.Port(1);
  simpeers::Sim relay;
  ASSERT_TRUE(relay.Start("tools/relay_sim.py", {"--target", mac + "=*"})) << relay.Output();
  Store("Orvex DVR\\IPPorts\\", "SmartSearch", "dword:" + std::to_string(smartSearch));
  Store("Orvex DVR\\Farlink\\", "RelayServerPort", "dword:" + std::to_string(relay.Port()));
  Store("Orvex DVR\\Farlink\\", "FarlinkEnabled", "dword:0");
  Store("Orvex DVR\\Farlink\\", "FarlinkAlias", "string:before");

  // The supervisor: once the feature is on, a relay is chosen and its address written back.
  std::atomic<bool> done{false};
  std::thread supervisor([&] {
    CRegistry farlink(294L);
    const auto switchedOn = [&] {
      return farlink.ReadIntValue("FarlinkEnabled", 0) == 1 &&
             CString(farlink.ReadVStringValue("FarlinkAlias", "")) == "site";
    };
    if (testkit::WaitUntil([&] { return done || switchedOn(); }, 20000) && !done)
      farlink.WriteValue("RelayServerAddress", "127.0.0.1");
  });
  CString message;
  int result = TestRelayConnectionEx("site", message);
  done = true;
  supervisor.join();
  EXPECT_EQ(result, 1);
  EXPECT_STREQ(message, "Connect to ORVEX Server successfully.");
  // The feature's settings are as they were before.
  CRegistry farlink(294L);
  EXPECT_EQ(farlink.ReadIntValue("FarlinkEnabled", 7), 0u);
  EXPECT_EQ(CString(farlink.ReadVStringValue("FarlinkAlias", "")), CString("before"));
}

TEST_F(NATSelfTest, SerialFromTheSettingsOrTheMACText) {
  const CString mac = GetMacAddress();
  struct Case {
    const char* stored;  // null: none
    bool mac;            // the MAC text is the answer (and stored)
  };
  for (const auto& c : {Case{"ABC", false}, Case{"ABCDEF123456", false}, Case{"ABCDEF1234567", true}, Case{nullptr, true}}) {
    SCOPED_TRACE(c.stored ? c.stored : "none");
    CRegistry product(2L);
    product.WriteValue("DVRGUID", c.stored ? c.stored : "");
    CString serial = NATGetSerial();
    EXPECT_EQ(serial, c.mac ? mac : CString(c.stored));
    if (c.mac && !mac.IsEmpty()) {
      EXPECT_EQ(CString(product.ReadVStringValue("DVRGUID", "")), mac);
    }
  }
}

}  // namespace
}  // namespace settingstest
