// Live video out end to end: the simulated recorder streams real video into the live fan-out,
// and RTSP clients and RTMP pushes ("get /rtmp?") take it from there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "HTTPDaemonSupport.h"
#include "NginxRtmp.h"
#include "ServerProcess.h"
#include "SimPeers.h"
#include "common/system/MacAddress.h"
#include "server/http/CHTTPDaemon.h"
#include "server/rtsp/CLive555RtspServer.h"
#include "server/live/CLiveFeedSource.h"
#include "server/live/CLiveVideoStream.h"
#include "server/live/CLiveVideoStreamManager.h"
#include "server/http/CRemoteSessionHTTP.h"
#include "server/rtmp/RtmpSessionManager.h"

namespace dbtest {
namespace {

constexpr const char* kPorts = "Orvex DVR\\IPPorts\\";
const std::string kTitle = "Session streamed by \"ORVEX RTSP Server\"";

// The real session, never slowed down by the machine's load.
class OutSession : public CRemoteSessionHTTP {
 public:
  OutSession(long id, CHTTPDaemon* daemon) : CRemoteSessionHTTP(id, daemon, nullptr) {}
  int IsCPUMemHigh(int& cpuHigh, int& memHigh) override { return cpuHigh = memHigh = 0; }
  int IsFastMode() override { return 1; }
};

class OutDaemon : public CHTTPDaemon {
 public:
  OutDaemon(CLiveVideoStreamManager* mainStreams, CLiveVideoStreamManager* subStreams)
      : CHTTPDaemon(IP_DAEMON_HTTP, mainStreams, subStreams) {}
  ~OutDaemon() override { Listening(0); }
  int Start() {
    MaxConnections(100);
    LocalPort(0);
    Listening(1);
    return Listening() == 1 ? LocalPort() : 0;
  }

 protected:
  CRemoteSession* NewSession(long id) override { return new OutSession(id, this); }
};

long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

class LiveVideoOutTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // As in the service: a connection the peer closed fails a send instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    m_log = m_dir / "live.jsonl";
    ASSERT_TRUE(m_live.Start("tools/live_sim.py", {"--clips", testkit::BinaryPath("clips"), "--diagnostic-port", "0",
                                                   "--channel", "0=h264", "--channel", "1=h265", "--log", m_log}));
    SetSetting(kPorts, "Live", "dword:" + std::to_string(m_live.Port(0)));
    SetSetting(kPorts, "Diagnostic", "dword:" + std::to_string(m_live.Port(1)));
    SetSetting("Orvex DVR\\Channel1\\", "IPCameraSubStream", "dword:1");
    m_main = std::make_unique<CLiveVideoStreamManager>(0);
    m_sub = std::make_unique<CLiveVideoStreamManager>(1);
    m_main->CheckDVRStatus();
    m_sub->CheckDVRStatus();
    m_daemon = std::make_unique<OutDaemon>(m_main.get(), m_sub.get());
    m_httpPort = m_daemon->Start();
    ASSERT_GT(m_httpPort, 0);
    m_rtspPort = testkit::FreeLoopbackPort();
    setenv("ORVEX_ENDPOINT_RTSP", ("127.0.0.1:" + std::to_string(m_rtspPort)).c_str(), 1);
    for (const char* tunnel : {"ORVEX_ENDPOINT_RTSPTUNNEL1", "ORVEX_ENDPOINT_RTSPTUNNEL2", "ORVEX_ENDPOINT_RTSPTUNNEL3"})
      setenv(tunnel, ("127.0.0.1:" + std::to_string(testkit::FreeLoopbackPort())).c_str(), 1);
    ASSERT_EQ(m_rtsp.Start(m_main.get(), m_sub.get(), 0), 1);
    ASSERT_EQ(m_rtsp.GetRtspPort(), m_rtspPort);
  }
  // The service's order: RTSP servers, the daemon with its pushes, the managers, the feeds.
  void TearDown() override {
    m_rtsp.Stop();
    m_daemon.reset();
    m_sub.reset();
    m_main.reset();
  }
  std::string Rtsp(const std::string& stream) const {
    return "rtsp://127.0.0.1:" + std::to_string(m_rtspPort) + "/" + stream;
  }
  std::string Http(const std::string& path, const std::string& user = "admin:admin") const {
    return "http://" + user + "@127.0.0.1:" + std::to_string(m_httpPort) + path;
  }
  std::string Get(const std::string& path, const std::string& user = "admin:admin") const {
    return testkit::RunProgram({"curl", "-s", "-m", "20", Http(path, user)}).output;
  }
  // One request line sent as a raw client would (no escaping), with the admin login.
  std::string RawGet(const std::string& target) const {
    int fd = httptest::ConnectFrom("127.0.0.1", m_httpPort);
    if (fd < 0) return "";
    const std::string request = "GET " + target + " HTTP/1.0\r\nAuthorization: Basic YWRtaW46YWRtaW4=\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      close(fd);
      return "";
    }
    std::string reply = httptest::ReadToEnd(fd, 20000).bytes;
    close(fd);
    return reply;
  }
  int ConsumerCount(long channel) {
    CLiveVideoStream* feed = m_main->GetLiveFeed(channel);
    return feed ? feed->GetConsumerCount() : -1;
  }

  testkit::TempDir m_dir;
  std::string m_log;
  CLiveFeedSource m_feeds;  // outlives everything below it
  simpeers::Sim m_live;
  std::unique_ptr<CLiveVideoStreamManager> m_main, m_sub;
  std::unique_ptr<OutDaemon> m_daemon;
  CLive555RtspServer m_rtsp;
  int m_httpPort = 0;
  int m_rtspPort = 0;
};

}  // namespace

TEST_F(LiveVideoOutTest, RtspClientsGetTheCamerasOwnVideo) {
  const struct {
    std::string stream, expected;
    bool substream;
  } cases[] = {
      {"ch1", "h264\n320\n240\n", false},
      {"ch2", "hevc\n320\n240\n", false},
      {"ch1?stream=2", "h264\n320\n240\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    size_t asked = simpeers::LogLines(m_log, {"\"substream\": true"}).size();
    auto r = testkit::RunProgram({"timeout", "25", "ffprobe", "-v", "error", "-rtsp_transport", "tcp",
                                  "-select_streams", "v:0", "-show_entries",
                                  "stream=codec_name,width,height:format_tags=title", "-of", "default=nw=1:nk=1",
                                  "-timeout", "10000000", Rtsp(c.stream)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, c.expected + kTitle + "\n");
    // The sub-stream is what the recorder was asked for.
    EXPECT_EQ(simpeers::LogLines(m_log, {"\"substream\": true"}).size() > asked, c.substream);
  }
  // Every client's session has left its camera again.
  EXPECT_TRUE(httptest::WaitUntil([&] { return ConsumerCount(0) == 0 && ConsumerCount(1) == 0; }, 15000));
}

TEST_F(LiveVideoOutTest, StoppingWithRtspClientsConnectedIsOrderly) {
  std::vector<std::unique_ptr<testkit::ServerProcess>> clients;
  for (const auto& [stream, transport] :
       std::vector<std::pair<std::string, std::string>>{{"ch1", "tcp"}, {"ch1", "udp"}, {"ch2", "tcp"}}) {
    clients.push_back(std::make_unique<testkit::ServerProcess>());
    ASSERT_TRUE(clients.back()->Start(
        {"ffmpeg", "-v", "error", "-rtsp_transport", transport, "-i", Rtsp(stream), "-f", "null", "-"}));
  }
  // The two clients of camera 1 share its media, and so one consumer.
  ASSERT_TRUE(httptest::WaitUntil([&] { return ConsumerCount(0) == 1 && ConsumerCount(1) == 1; }, 20000));
  m_rtsp.Stop();
  EXPECT_EQ(m_rtsp.GetSourceCount(), 0);
  EXPECT_EQ(ConsumerCount(0), 0);
  EXPECT_EQ(ConsumerCount(1), 0);
  EXPECT_FALSE(testkit::PortAccepts(m_rtspPort));
  for (auto& c : clients) EXPECT_NE(c->Wait(15000), -1);
}

TEST_F(LiveVideoOutTest, RtmpPushStartedAndStoppedOverHttp) {
  ASSERT_FALSE(GetMacAddress().IsEmpty()) << "the host has no MAC address to name the stream";
  NginxRtmp nginx;
  ASSERT_TRUE(nginx.Start());
  const std::string prefix = "127.0.0.1:" + std::to_string(nginx.Port()) + "/live/";
  const std::string stream = std::string(static_cast<const char*>(GetMacAddress())) + "Camera1";
  const std::string start = "/rtmp?url=" + prefix + "&camera=1&action=1";
  const std::string stop = "/rtmp?url=" + prefix + "&camera=1&action=2";

  // Starting needs a login; a second start answers with the running push and connects nothing.
  EXPECT_EQ(Get(start, "nobody:wrong").find("200|start|"), std::string::npos);
  EXPECT_NE(Get(start).find("200|start|" + prefix + stream), std::string::npos);
  EXPECT_NE(Get(start).find("200|start|" + prefix + stream), std::string::npos);
  EXPECT_EQ(m_daemon->GetRtmpSessionManager()->GetSessionCount(), 1u);

  // An MJPEG viewer of the same camera alongside the push.
  auto viewer = testkit::RunProgram({"timeout", "25", "ffprobe", "-v", "error", "-f", "mpjpeg", "-show_entries",
                                     "stream=codec_name,width,height", "-of", "csv=p=0",
                                     Http("/live?camera=1&fps=10")});
  EXPECT_EQ(viewer.output, "mjpeg,320,240\n");
  const std::string recording = nginx.Recording(stream);
  EXPECT_TRUE(httptest::WaitUntil([&] { return FileSize(recording) >= 40000; }, 15000)) << FileSize(recording);
  EXPECT_EQ(Count(nginx.Log(), "connect: app='live'"), 1u) << nginx.Log();

  // Stopping is served without a login; a push that is not running cannot be stopped.
  EXPECT_NE(Get(stop, "nobody:wrong").find("200|stop|ok"), std::string::npos);
  EXPECT_NE(Get(stop).find("500|stop|failed"), std::string::npos);
  EXPECT_EQ(m_daemon->GetRtmpSessionManager()->GetSessionCount(), 0u);
  auto r = testkit::RunProgram(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", recording});
  EXPECT_EQ(r.output, "h264,320,240\n");
  EXPECT_TRUE(httptest::WaitUntil([&] { return ConsumerCount(0) == 0; }, 15000));

  // The H.265 camera cannot go out as it is: refused, and nothing is connected or left running.
  EXPECT_NE(Get("/rtmp?url=" + prefix + "&camera=2&action=1").find("500|start|failed"), std::string::npos);
  EXPECT_EQ(m_daemon->GetRtmpSessionManager()->GetSessionCount(), 0u);
  EXPECT_EQ(Count(nginx.Log(), "connect: app='live'"), 1u) << nginx.Log();
  EXPECT_TRUE(httptest::WaitUntil([&] { return ConsumerCount(1) == 0; }, 15000));

  // The client's prefix comes back in an HTML reply: its markup is escaped.
  const std::string marked = prefix + "<b>";
  std::string reply = RawGet("/rtmp?url=" + marked + "&camera=1&action=1");
  EXPECT_NE(reply.find("200|start|" + prefix + "&lt;b&gt;" + stream), std::string::npos) << reply;
  EXPECT_EQ(reply.find("<b>"), std::string::npos) << reply;
  EXPECT_NE(Get("/rtmp?url=" + marked + "&camera=1&action=2", "nobody:wrong").find("200|stop|ok"), std::string::npos);
}

TEST_F(LiveVideoOutTest, RtmpPushesThatCannotStartAreRefused) {
  const std::string closed = "127.0.0.1:" + std::to_string(testkit::FreeLoopbackPort()) + "/live/";
  const struct {
    std::string query, answer;
  } cases[] = {
      {"url=" + closed + "&camera=1&action=1", "500|start|failed"},  // nothing listens
      {"url=" + closed + "&camera=4&action=1", "500|start|failed"},  // no live stream
      {"url=&camera=1&action=1", "500|start|failed"},
      {"url=" + closed + "&camera=33&action=1", "You do not have permission"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string reply = Get("/rtmp?" + c.query);
    EXPECT_NE(reply.find(c.answer), std::string::npos) << reply;
  }
  EXPECT_EQ(m_daemon->GetRtmpSessionManager()->GetSessionCount(), 0u);
  EXPECT_EQ(ConsumerCount(0), 0);

  // Stops need no login: a camera number out of range is refused before it is counted on.
  for (const char* camera : {"2147483648", "2147483647", "9223372036854775807", "99999999999999999999", "0", "33"}) {
    SCOPED_TRACE(camera);
    std::string reply = Get(std::string("/rtmp?url=a&camera=") + camera + "&action=2", "nobody:wrong");
    EXPECT_NE(reply.find("500|stop|failed"), std::string::npos) << reply;
  }
  EXPECT_NE(Get("/rtmp?url=a&camera=1&action=2", "nobody:wrong").find("500|stop|failed"), std::string::npos);
}

// The whole service: its RTSP clients get the camera from the live port, and a stop with
// clients connected is orderly.
class LiveVideoOutService : public DatabaseTest {};

TEST_F(LiveVideoOutService, ServesRtspAndStopsWithClientsConnected) {
  simpeers::Sim live;
  ASSERT_TRUE(live.Start("tools/live_sim.py", {"--clips", testkit::BinaryPath("clips"), "--diagnostic-port", "0",
                                               "--channel", "0=h264", "--channel", "1=h265"}));
  SetSetting(kPorts, "Live", "dword:" + std::to_string(live.Port(0)));
  SetSetting(kPorts, "Diagnostic", "dword:" + std::to_string(live.Port(1)));
  SetSetting(kPorts, "HTTP", "dword:" + std::to_string(testkit::FreeLoopbackPort()));
  const int rtspPort = testkit::FreeLoopbackPort();
  std::vector<std::string> env = {"LSAN_OPTIONS=suppressions=" + testkit::SourcePath("tests/lsan.supp"),
                                  "ORVEX_ENDPOINT_RTSP=127.0.0.1:" + std::to_string(rtspPort)};
  for (auto name : {"RTSPTUNNEL1", "RTSPTUNNEL2", "RTSPTUNNEL3"})
    env.push_back(std::string("ORVEX_ENDPOINT_") + name + "=127.0.0.1:" + std::to_string(testkit::FreeLoopbackPort()));
  testkit::ServerProcess server;
  ASSERT_TRUE(server.Start({testkit::BinaryPath("streamserver")}, env));
  ASSERT_TRUE(server.WaitForOutput("ORVEX Stream Server Service running", 20000)) << server.Output();
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(rtspPort) + "/ch";
  for (const auto& [camera, expected] : std::vector<std::pair<std::string, std::string>>{{"1", "h264,320,240\n"},
                                                                                        {"2", "hevc,320,240\n"}}) {
    auto r = testkit::RunProgram({"timeout", "25", "ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                                  "stream=codec_name,width,height", "-of", "csv=p=0", url + camera});
    EXPECT_EQ(r.output, expected) << camera;
  }
  std::vector<std::unique_ptr<testkit::ServerProcess>> clients;
  for (const char* transport : {"tcp", "udp"}) {
    clients.push_back(std::make_unique<testkit::ServerProcess>());
    ASSERT_TRUE(clients.back()->Start(
        {"ffmpeg", "-v", "error", "-nostats", "-progress", "pipe:1", "-rtsp_transport", transport, "-i", url + "1",
         "-f", "null", "-"}));
  }
  // ffmpeg reports progress once it is decoding what it plays.
  for (auto& c : clients) ASSERT_TRUE(c->WaitForOutput("progress=continue", 20000)) << c->Output();
  int status = server.Stop(SIGTERM, 20000);
  ASSERT_TRUE(WIFEXITED(status)) << server.Output();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (auto& c : clients) EXPECT_NE(c->Wait(15000), -1);
}

}  // namespace dbtest
