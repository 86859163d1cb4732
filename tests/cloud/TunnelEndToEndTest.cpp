// A remote client of the system's own socket class reaches the recorder's HTTP and live ports
// through the relay and gets the same bytes as a direct client.
#include <gtest/gtest.h>

#include "TunnelTestSupport.h"
#include "cloud/CNATConnect.h"
#include "cloud/NATFunctions.h"
#include "common/system/MacAddress.h"
#include "compat/threads/Events.h"
#include "recorder/wire/CSimpleSocket.h"

using cloudtest::Target;
using cloudtest::TunnelTest;

namespace {

std::string ReadExactly(CSimpleSocket& socket, size_t n) {
  std::string out(n, '\0');
  int got = socket.Receive(out.data(), static_cast<int>(n), 0, 0);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

std::string Direct(int port, const std::string& request, size_t replyLength) {
  CSimpleSocket socket;
  socket.SetTimeOut(10000);
  if (!socket.Connect("127.0.0.1", static_cast<unsigned int>(port))) return "<no connection>";
  socket.Send(const_cast<char*>(request.data()), static_cast<int>(request.size()), 0);
  return ReadExactly(socket, replyLength);
}

}  // namespace

TEST_F(TunnelTest, HttpReplyAndLiveStreamEqualTheDirectOnes) {
  const std::string request = "GET /live?camera=1 HTTP/1.0\r\nHost: recorder\r\n\r\n";
  const std::string httpReply =
      "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello world";
  std::string stream = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n";
  for (int frame = 0; frame < 5; ++frame) {
    std::string jpeg(900 + frame * 37, static_cast<char>(0x40 + frame));
    jpeg[0] = static_cast<char>(0xFF);
    jpeg[1] = static_cast<char>(0xD8);
    stream += "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg;
  }
  Target http(Target::Answer, httpReply);
  Target live(Target::Answer, stream);
  Allow("HTTP", http.Port());
  Allow("Live", live.Port());
  Connect();
  const std::string relay = "[T]" + std::string(cloudtest::kSerial) + "@127.0.0.1:" + std::to_string(m_relay.Port());

  // HTTP: one request, one reply, per transfer.
  CSimpleSocket socket;
  socket.SetTimeOut(10000);
  ASSERT_TRUE(socket.Connect(relay.c_str(), static_cast<unsigned int>(http.Port())));
  ASSERT_EQ(socket.Send(const_cast<char*>(request.data()), static_cast<int>(request.size()), 0),
            static_cast<int>(request.size()));
  EXPECT_EQ(ReadExactly(socket, httpReply.size()), Direct(http.Port(), request, httpReply.size()));
  socket.Close();

  // Live: the request per transfer, then the stream in continuous mode.
  CSimpleSocket stream1;
  stream1.SetTimeOut(10000);
  ASSERT_TRUE(stream1.Connect(relay.c_str(), static_cast<unsigned int>(live.Port())));
  ASSERT_EQ(stream1.Send(const_cast<char*>(request.data()), static_cast<int>(request.size()), 0),
            static_cast<int>(request.size()));
  stream1.SetContinueTransferFlag(1);
  const std::string tunnelled = ReadExactly(stream1, stream.size());
  EXPECT_EQ(tunnelled.size(), stream.size());
  EXPECT_TRUE(tunnelled == Direct(live.Port(), request, stream.size()));
  // The live port learned who the remote client is; the direct client sent no preamble.
  ASSERT_TRUE(cloudtest::WaitFor([&] { return live.Connections() == 2; }));
  EXPECT_EQ(live.Received().substr(0, 2), "\x02\x02");
}

TEST_F(TunnelTest, RelaySelfTestSucceedsThroughBothSimulators) {
  const std::string mac = static_cast<const char*>(GetMacAddress());
  if (mac.empty()) GTEST_SKIP() << "no network interface with a MAC address";
  CRegistry(2).WriteValue("DVRGUID", "");  // the relay serial is the MAC text, as the self-test names it
  simpeers::Sim services;
  const std::string replies =
      testkit::WriteFile(m_dataDir / "replies.json", R"({"CheckServer": {"fields": {"Result": "1"}}})");
  const std::string servicesLog = m_dataDir / "services.log";
  ASSERT_TRUE(services.Start("tools/recorder_sim.py", {"--replies", replies, "--log", servicesLog}));
  Allow("SmartSearch", services.Port());
  SetPort("Data", static_cast<unsigned int>(testkit::FreeLoopbackPort()));  // no health data
  SetFarlink("FarlinkAlias", "before");
  EnableGlobalEvents();
  SetNATServiceCheck([](const char*) { return 1; });
  // The supervisor's first round must be over before the self-test switches the feature on.
  struct Supervisor : CNATConnect {
    ~Supervisor() override { Stop(); }
    void StartStopNAT(CNATTraversalDVR*& client) override {
      CNATConnect::StartStopNAT(client);
      ++rounds;
    }
    std::atomic<int> rounds{0};
  } supervisor;
  ASSERT_EQ(supervisor.Start(), 1);
  ASSERT_TRUE(cloudtest::WaitFor([&] { return supervisor.rounds == 1; }));

  CString message;
  EXPECT_EQ(TestRelayConnectionEx("shop", message), 1) << testkit::ReadFile(m_relayLog) << testkit::ReadFile(servicesLog);
  EXPECT_STREQ(message, "Connect to ORVEX Server successfully.");
  EXPECT_TRUE(WaitRelayEvents({"\"event\": \"LOGI\"", "\"alias\": \"shop\""}, 1));
  EXPECT_EQ(Farlink("FarlinkEnabled"), "dword:0");
  EXPECT_EQ(Farlink("FarlinkAlias"), "string:before");
  SetNATServiceCheck(nullptr);
  supervisor.Stop();
  DisableGlobalEvents();
}
