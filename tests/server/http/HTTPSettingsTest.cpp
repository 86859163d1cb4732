// The daemon and its sessions as the settings direct them (stand-in store and memcached).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "HTTPDaemonSupport.h"
#include "SettingsTestSupport.h"
#include "compat/system/Redirect.h"
#include "server/service/CDaemon.h"
#include "server/http/CHTTPDThrottleControl.h"

using namespace httptest;

namespace settingstest {
namespace {

class HTTPSettingsTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    EmptyStore();
    InstallCertificate();
  }
  void Root(const std::string& name, int value) { Store("Orvex DVR\\", name, "dword:" + std::to_string(value)); }
};

struct SwitchCase {
  int httpOnly;
  int httpsOnly;
  bool getServed;  // plain GET from 127.0.0.2
  bool tlsServed;  // TLS hello from 127.0.0.2
  bool localGet;   // plain GET from 127.0.0.1
  bool certificate = true;  // a usable certificate and key are installed
};

// The settings are cached once read: one case per test process.
class HTTPSwitchTest : public HTTPSettingsTest, public ::testing::WithParamInterface<SwitchCase> {};

// GET and a TLS hello from elsewhere and from this host, with the TLS switches as given.
TEST_P(HTTPSwitchTest, TLSSwitches) {
  const SwitchCase c = GetParam();
  {
    Root("HTTPOnlyEnabled", c.httpOnly);
    Root("HTTPSOnlyEnabled", c.httpsOnly);
    Root("HTTPSSecureSocketTimeout", 2000);
    if (!c.certificate) std::remove(testkit::InRoot(CHTTPSCertContext::KEY_FILE).c_str());
    TestDaemon daemon(2000);
    ASSERT_TRUE(daemon.Start());
    for (const char* source : {"127.0.0.2", "127.0.0.1"}) {
      int fd = ConnectFrom(source, daemon.LocalPort());
      ASSERT_EQ(send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 18);
      Outcome o = ReadToEnd(fd, 8000);
      close(fd);
      bool expected = std::string(source) == "127.0.0.1" ? c.localGet : c.getServed;
      EXPECT_EQ(o.bytes.find("tls=0") != std::string::npos, expected) << source << " " << o.bytes;
      // Not served is closed without a byte.
      if (!expected) {
        EXPECT_EQ(o.bytes, "") << source;
      }
    }
    // A hello into a connection the server has already closed must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    TlsClient tls(ConnectFrom("127.0.0.2", daemon.LocalPort()), TLS1_3_VERSION);
    bool served = tls.Handshake() && tls.Write("GET / HTTP/1.0\r\n\r\n") && tls.ReadAll().find("tls=1") != std::string::npos;
    EXPECT_EQ(served, c.tlsServed);
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, HTTPSwitchTest,
                         ::testing::Values(SwitchCase{0, 0, true, true, true}, SwitchCase{1, 0, true, false, true},
                                           SwitchCase{0, 1, false, true, true},
                                           // HTTPS only and no key to serve it with: closed, never plain.
                                           SwitchCase{0, 1, false, false, true, false}),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                           return std::string(info.param.httpOnly ? "HTTPOnly" : info.param.httpsOnly ? "HTTPSOnly" : "Neither") +
                                  (info.param.certificate ? "" : "WithoutCertificate");
                         });

TEST_F(HTTPSettingsTest, DaemonStartsAsTheSettingsSay) {
  // ORVEX_ENDPOINT_HTTP gives a free port (the test kit's default).
  {
    Root("MaxClients", 2);
    CDaemon holder;
    ASSERT_EQ(holder.Start(nullptr, nullptr), 1);
    CHTTPDaemon* daemon = holder.GetHTTPDaemon();
    EXPECT_EQ(daemon->MaxConnections(), 2);
    int a = ConnectFrom("127.0.0.1", daemon->LocalPort());
    int b = ConnectFrom("127.0.0.1", daemon->LocalPort());
    ASSERT_TRUE(WaitUntil([&] { return daemon->SessionCount() == 2; }, 5000));
    int c = ConnectFrom("127.0.0.1", daemon->LocalPort());
    Outcome third = ReadToEnd(c, 5000);
    EXPECT_TRUE(third.closed);
    EXPECT_EQ(third.bytes, "");
    for (int fd : {a, b, c}) close(fd);
  }
}

class HTTPOffTest : public HTTPSettingsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HTTPOffTest, NoDaemonWhenSwitchedOff) {
  Store("Orvex DVR\\IPPorts\\", GetParam(), "dword:0");
  CDaemon holder;
  EXPECT_EQ(holder.Start(nullptr, nullptr), 0);
  EXPECT_EQ(holder.GetHTTPDaemon(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Switches, HTTPOffTest, ::testing::Values("HTTPExternal", "HTTPEnabled"));

TEST_F(HTTPSettingsTest, ThroughputSettingMakesTheLimiter) {
  Root("HTTPThroughput", 3);
  TestDaemon daemon;
  ASSERT_NE(daemon.GetThrottleControl(), nullptr);
  EXPECT_EQ(daemon.GetThrottleControl()->Limit(), 3ull << 20);
}

}  // namespace
}  // namespace settingstest
