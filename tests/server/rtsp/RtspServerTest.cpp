#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <sys/time.h>
#include <vector>

#include "LiveFeedSim.h"
#include "ServerProcess.h"
#include "TestKit.h"
#include "server/rtsp/CLive555RtspServer.h"

namespace {

// Managers are opaque to the sessions: any two distinct addresses serve.
int g_mainTag, g_subTag;
CLiveVideoStreamManager* const kMain = reinterpret_cast<CLiveVideoStreamManager*>(&g_mainTag);
CLiveVideoStreamManager* const kSub = reinterpret_cast<CLiveVideoStreamManager*>(&g_subTag);

// A socket listening on a loopback port, so that the port is busy.
class BusyPort {
 public:
  BusyPort() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_fd, 1);
    socklen_t n = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
    m_port = ntohs(a.sin_port);
  }
  ~BusyPort() { close(m_fd); }
  int port() const { return m_port; }

 private:
  int m_fd;
  int m_port;
};

std::string Loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

class RtspServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Instance 0 on free loopback ports; the first tunnel port is taken.
    m_rtspPort = testkit::FreeLoopbackPort();
    m_tunnelPort = testkit::FreeLoopbackPort();
    setenv("ORVEX_ENDPOINT_RTSP", Loopback(m_rtspPort).c_str(), 1);
    setenv("ORVEX_ENDPOINT_RTSPTUNNEL1", Loopback(m_busy.port()).c_str(), 1);
    setenv("ORVEX_ENDPOINT_RTSPTUNNEL2", Loopback(m_tunnelPort).c_str(), 1);
    setenv("ORVEX_ENDPOINT_RTSPTUNNEL3", Loopback(testkit::FreeLoopbackPort()).c_str(), 1);
    SetLiveFeedSource(&m_feeds);
  }
  void TearDown() override {
    m_server.Stop();
    SetLiveFeedSource(nullptr);
  }

  void AddCamera(CLiveVideoStreamManager* manager, long channel, const std::string& codec, int w, int h) {
    std::string clip = feedsim::MakeClip(m_dir.path(), codec, w, h);
    ASSERT_FALSE(clip.empty());
    m_feeds.AddCamera(manager, channel, codec == "hevc" ? 12 : 8, clip);
  }
  void StartServer() {
    ASSERT_EQ(m_server.Start(kMain, kSub, 0), 1);
    ASSERT_EQ(m_server.GetRtspPort(), m_rtspPort);
  }
  std::string Url(const std::string& stream, int port = 0) {
    return "rtsp://127.0.0.1:" + std::to_string(port ? port : m_rtspPort) + "/" + stream;
  }
  // ffprobe's "codec,width,height" of the stream's video and the SDP's session name, or its
  // error text.
  testkit::ProgramResult Probe(const std::string& url, const std::string& transport) {
    return testkit::RunProgram({"ffprobe", "-v", "error", "-rtsp_transport", transport, "-select_streams", "v:0",
                                "-show_entries", "stream=codec_name,width,height:format_tags=title", "-of",
                                "default=nw=1:nk=1", "-analyzeduration", "500000", "-timeout", "10000000", url});
  }

  testkit::TempDir m_dir;
  feedsim::LiveFeedSim m_feeds{kMain};
  BusyPort m_busy;
  int m_rtspPort = 0;
  int m_tunnelPort = 0;
  CLive555RtspServer m_server;
};

const std::string kTitle = "Session streamed by \"ORVEX RTSP Server\"";

TEST_F(RtspServerTest, ServesEachStreamNameFromItsCamerasStream) {
  AddCamera(kMain, 0, "h264", 320, 240);
  AddCamera(kSub, 0, "h264", 160, 120);
  AddCamera(kMain, 1, "h264", 176, 144);
  AddCamera(kSub, 1, "h264", 128, 96);
  AddCamera(kMain, 2, "hevc", 320, 240);
  m_feeds.SetSubStreamEnabled(0, true);  // camera 2's sub-stream stays disabled
  StartServer();
  const struct {
    std::string stream, transport, expected, lookup;
  } cases[] = {
      {"ch1", "tcp", "h264\n320\n240\n", "main 0"},
      {"ch1", "udp", "h264\n320\n240\n", "main 0"},
      {"ch1?stream=1", "tcp", "h264\n320\n240\n", "main 0"},
      {"ch1?stream=2", "tcp", "h264\n160\n120\n", "sub 0"},
      {"ch1?stream=2", "udp", "h264\n160\n120\n", "sub 0"},
      {"ch2?stream=2", "tcp", "h264\n176\n144\n", "main 1"},
      {"ch3", "tcp", "hevc\n320\n240\n", "main 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream + " " + c.transport);
    size_t before = m_feeds.Lookups().size();
    auto r = Probe(Url(c.stream), c.transport);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, c.expected + kTitle + "\n");
    auto lookups = m_feeds.Lookups();
    ASSERT_GT(lookups.size(), before);
    EXPECT_EQ(lookups[before], c.lookup);
  }
  // Every client's session has left its camera again.
  EXPECT_TRUE(m_feeds.WaitForRegistered(0, 10000));
}

TEST_F(RtspServerTest, ServesTheNoVideoPictureForACameraWithoutLiveStream) {
  StartServer();
  auto r = Probe(Url("ch4"), "tcp");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "h264\n352\n288\n" + kTitle + "\n");
  EXPECT_EQ(m_feeds.Lookups().at(0), "main 3");
}

TEST_F(RtspServerTest, AnswersUnknownStreamNamesWith404) {
  StartServer();
  for (std::string stream : {"ch33", "ch0", "ch1?stream=3", "ch1?x=1", "live", "ch1/extra"}) {
    auto r = Probe(Url(stream), "tcp");
    EXPECT_NE(r.status, 0) << stream;
    EXPECT_NE(r.output.find("404 Not Found"), std::string::npos) << stream << ": " << r.output;
  }
}

TEST_F(RtspServerTest, TunnelsOverHttpOnTheNextPortWhenTheFirstIsBusy) {
  AddCamera(kMain, 0, "h264", 320, 240);
  testkit::StdoutCapture out;
  StartServer();
  std::string printed = out.Finish();
  EXPECT_EQ(m_server.GetTunnelPort(), m_tunnelPort);
  EXPECT_NE(printed.find("(We use port " + std::to_string(m_tunnelPort) + " for optional RTSP-over-HTTP tunneling.)"),
            std::string::npos)
      << printed;
  auto r = Probe(Url("ch1", m_tunnelPort), "http");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "h264\n320\n240\n" + kTitle + "\n");
}

TEST_F(RtspServerTest, StopClosesConnectedClientsAndWaitsForTheirStreams) {
  AddCamera(kMain, 0, "h264", 320, 240);
  AddCamera(kMain, 1, "hevc", 176, 144);
  StartServer();
  std::vector<std::unique_ptr<testkit::ServerProcess>> clients;
  for (const auto& [stream, transport] : std::vector<std::pair<std::string, std::string>>{
           {"ch1", "tcp"}, {"ch1?stream=1", "udp"}, {"ch2", "tcp"}}) {
    clients.push_back(std::make_unique<testkit::ServerProcess>());
    ASSERT_TRUE(clients.back()->Start(
        {"ffmpeg", "-v", "error", "-rtsp_transport", transport, "-i", Url(stream), "-f", "null", "-"}));
  }
  ASSERT_TRUE(m_feeds.WaitForRegistered(3, 15000));
  m_server.Stop();
  EXPECT_EQ(m_server.GetSourceCount(), 0);
  EXPECT_EQ(m_feeds.RegisteredSessions(), 0u);
  EXPECT_FALSE(testkit::PortAccepts(m_rtspPort));
  // The TCP clients see their connection end; the UDP one its server gone.
  for (auto& c : clients) EXPECT_NE(c->Wait(15000), -1);
}

// A hand-driven RTSP connection: requests in, replies and interleaved packets out.
class RtspConnection {
 public:
  explicit RtspConnection(int port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    timeval limit{10, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RtspConnection() { close(m_fd); }
  bool Connected() const { return m_connected; }
  // The reply to one request ("" when the connection ends first); packets on the way are counted.
  std::string Ask(const std::string& method, const std::string& url, const std::vector<std::string>& headers) {
    std::string text = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_cseq) + "\r\n";
    for (const auto& h : headers) text += h + "\r\n";
    text += "\r\n";
    if (send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return "";
    for (;;) {
      if (!Fill(1)) return "";
      if (m_buffer[0] == '$') {
        if (!SkipPacket()) return "";
        continue;
      }
      size_t end;
      while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos)
        if (!Fill(m_buffer.size() + 1)) return "";
      std::string reply = m_buffer.substr(0, end + 4);
      m_buffer.erase(0, end + 4);
      return reply;
    }
  }
  // Reads interleaved packets until n have come on the channel; false when the connection
  // ends or something else comes.
  bool PacketsOn(int channel, int n) {
    while (n > 0) {
      if (!Fill(2) || m_buffer[0] != '$') return false;
      if (static_cast<unsigned char>(m_buffer[1]) == channel) --n;
      m_channels.insert(static_cast<unsigned char>(m_buffer[1]));
      if (!SkipPacket()) return false;
    }
    return true;
  }
  // Every channel a packet came on.
  std::set<int> Channels() const { return m_channels; }

 private:
  bool Fill(size_t n) {
    char chunk[65536];
    while (m_buffer.size() < n) {
      ssize_t got = recv(m_fd, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      m_buffer.append(chunk, static_cast<size_t>(got));
    }
    return true;
  }
  bool SkipPacket() {
    if (!Fill(4)) return false;
    const size_t length = static_cast<unsigned char>(m_buffer[2]) << 8 | static_cast<unsigned char>(m_buffer[3]);
    if (!Fill(4 + length)) return false;
    m_buffer.erase(0, 4 + length);
    return true;
  }
  int m_fd = -1;
  bool m_connected = false;
  int m_cseq = 0;
  std::string m_buffer;
  std::set<int> m_channels;
};

std::string SessionOf(const std::string& reply) {
  size_t at = reply.find("Session: ");
  if (at == std::string::npos) return "";
  at += 9;
  return reply.substr(at, reply.find_first_of(";\r", at) - at);
}

TEST_F(RtspServerTest, AStreamSetUpInASessionIsNotSetUpAgain) {
  AddCamera(kMain, 0, "h264", 320, 240);
  StartServer();
  const std::string stream = Url("ch1") + "/stream=0";
  // Playing over interleaved TCP; then set up again in the same session, from the same
  // connection or another: over UDP, or on other channels. Each used to move the running
  // transport, and GStreamer aborted on the next packet.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"RTP/AVP;unicast;client_port=9-10", false},
      {"RTP/AVP/TCP;unicast;interleaved=6-7", false},
      {"RTP/AVP;unicast;client_port=9-10", true},
  };
  for (const auto& [transport, fromAnother] : cases) {
    SCOPED_TRACE(transport + (fromAnother ? " from another connection" : ""));
    RtspConnection player(m_rtspPort);
    ASSERT_TRUE(player.Connected());
    std::string reply = player.Ask("SETUP", stream, {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"});
    ASSERT_EQ(reply.rfind("RTSP/1.0 200", 0), 0u) << reply;
    const std::string session = SessionOf(reply);
    ASSERT_EQ(player.Ask("PLAY", Url("ch1"), {"Session: " + session}).rfind("RTSP/1.0 200", 0), 0u);
    ASSERT_TRUE(player.PacketsOn(0, 1));
    RtspConnection other(m_rtspPort);
    RtspConnection& again = fromAnother ? other : player;
    reply = again.Ask("SETUP", stream, {"Session: " + session, "Transport: " + transport});
    EXPECT_EQ(reply.rfind("RTSP/1.0 455", 0), 0u) << reply;
    // The stream goes on where it was: RTP on 0, RTCP on 1.
    EXPECT_TRUE(player.PacketsOn(0, 10));
    for (int channel : player.Channels()) EXPECT_LE(channel, 1) << "a packet on channel " << channel;
    EXPECT_EQ(player.Ask("TEARDOWN", Url("ch1"), {"Session: " + session}).rfind("RTSP/1.0 200", 0), 0u);
  }
}

}  // namespace
