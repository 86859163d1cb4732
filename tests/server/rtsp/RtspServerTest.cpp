#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LiveFeedSim.h"
#include "RtspTestClient.h"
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

  void AddCamera(CLiveVideoStreamManager* manager, long channel, const std::string& codec, int w, int h,
                 double seconds = 2, int gop = 25, double fps = 25) {
    std::string clip = feedsim::MakeClip(m_dir.path(), codec, w, h, seconds, gop);
    ASSERT_FALSE(clip.empty());
    m_feeds.AddCamera(manager, channel, codec == "hevc" ? 12 : 8, clip, fps);
    m_clip = clip;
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
  std::string m_clip;  // the latest camera's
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
  // ch1 and ch1?stream=1 share one media, and so one consumer of the camera.
  ASSERT_TRUE(m_feeds.WaitForRegistered(2, 15000));
  m_server.Stop();
  EXPECT_EQ(m_server.GetSourceCount(), 0);
  EXPECT_EQ(m_feeds.RegisteredSessions(), 0u);
  EXPECT_FALSE(testkit::PortAccepts(m_rtspPort));
  // The TCP clients see their connection end; the UDP one its server gone.
  for (auto& c : clients) EXPECT_NE(c->Wait(15000), -1);
}

std::string Base64(const std::vector<unsigned char>& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    unsigned v = in[i] << 16 | (i + 1 < in.size() ? in[i + 1] << 8 : 0) | (i + 2 < in.size() ? in[i + 2] : 0);
    for (size_t j = 0; j < 4; ++j) out += i + j <= in.size() ? k[(v >> (18 - 6 * j)) & 63] : '=';
  }
  return out;
}

// The clip's first SPS, without its start code.
std::vector<unsigned char> FirstSps(const std::string& clip) {
  std::string s = testkit::ReadFile(clip);
  for (size_t i = 0; i + 4 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == 7) {
      size_t end = s.find(std::string("\0\0\1", 3), i + 3);
      while (end != std::string::npos && end > i && s[end - 1] == 0) --end;
      return std::vector<unsigned char>(s.begin() + i + 3, s.begin() + end);
    }
  return {};
}

// How many pictures begin in an RTP payload of H.264 (slices whose first macroblock is 0).
int PictureStarts(const std::vector<unsigned char>& p) {
  auto starts = [](const unsigned char* nal, size_t n) {
    int type = nal[0] & 0x1F;
    return (type == 1 || type == 5) && n > 1 && (nal[1] & 0x80) ? 1 : 0;
  };
  if (p.empty()) return 0;
  int type = p[0] & 0x1F;
  if (type == 28) {  // a fragment: only its first part counts
    if (p.size() < 3 || !(p[1] & 0x80)) return 0;
    int inner = p[1] & 0x1F;
    return (inner == 1 || inner == 5) && (p[2] & 0x80) ? 1 : 0;
  }
  if (type == 24) {  // several NAL units
    int n = 0;
    for (size_t i = 1; i + 2 < p.size();) {
      size_t len = p[i] << 8 | p[i + 1];
      if (i + 2 + len > p.size()) break;
      n += starts(&p[i + 2], len);
      i += 2 + len;
    }
    return n;
  }
  return starts(p.data(), p.size());
}

TEST_F(RtspServerTest, ALateJoinerGetsTheCamerasParameterSetsAndOneAccessUnitPerTimestamp) {
  // A key frame every 5 s.
  AddCamera(kMain, 0, "h264", 320, 240, 10, 125);
  StartServer();
  const std::vector<unsigned char> sps = FirstSps(m_clip);
  ASSERT_FALSE(sps.empty());
  // Another client holds the camera's media; it has seen the camera's key frame.
  testkit::ServerProcess first;
  ASSERT_TRUE(first.Start({"ffmpeg", "-v", "error", "-nostats", "-progress", "pipe:1", "-rtsp_transport", "tcp", "-i",
                           Url("ch1"), "-f", "null", "-"}));
  ASSERT_TRUE(first.WaitForOutput("progress=continue", 20000)) << first.Output();

  RtspTestClient client(m_rtspPort);
  std::string sdp = client.Request("DESCRIBE", Url("ch1"), "Accept: application/sdp\r\n");
  EXPECT_NE(sdp.find("RTSP/1.0 200"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("sprop-parameter-sets=" + Base64(sps)), std::string::npos) << sdp;
  std::string setup =
      client.Request("SETUP", Url("ch1") + "/stream=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
  ASSERT_NE(setup.find("RTSP/1.0 200"), std::string::npos) << setup;
  // PLAY long after SETUP: what came meanwhile is not bunched into one picture.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_NE(client.Request("PLAY", Url("ch1") + "/", "Range: npt=0-\r\n").find("RTSP/1.0 200"), std::string::npos);
  std::map<unsigned, int> pictures;  // RTP timestamp -> pictures that begin on it
  RtspTestClient::Rtp rtp;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (client.ReadRtpUntil(rtp, until)) pictures[rtp.timestamp] += PictureStarts(rtp.payload);
  EXPECT_GE(pictures.size(), 10u);
  int total = 0;
  for (auto [timestamp, n] : pictures) {
    EXPECT_EQ(n, 1) << timestamp;
    total += n;
  }
  EXPECT_EQ(total, static_cast<int>(pictures.size()));
}

TEST_F(RtspServerTest, RtpServerPortsComeFromThePoolFrom6970) {
  AddCamera(kMain, 0, "h264", 176, 144);
  StartServer();
  RtspTestClient client(m_rtspPort);
  ASSERT_NE(client.Request("DESCRIBE", Url("ch1"), "Accept: application/sdp\r\n").find("RTSP/1.0 200"),
            std::string::npos);
  std::string setup =
      client.Request("SETUP", Url("ch1") + "/stream=0", "Transport: RTP/AVP;unicast;client_port=40000-40001\r\n");
  std::string transport = RtspTestClient::Header(setup, "Transport");
  size_t at = transport.find("server_port=");
  ASSERT_NE(at, std::string::npos) << setup;
  int rtp = atoi(transport.c_str() + at + 12);
  int rtcp = atoi(transport.c_str() + transport.find('-', at) + 1);
  EXPECT_GE(rtp, CLive555RtspServer::kFirstRtpPort);
  EXPECT_LE(rtcp, CLive555RtspServer::kLastRtpPort);
  EXPECT_EQ(rtp % 2, 0);
  EXPECT_EQ(rtcp, rtp + 1);
}

TEST_F(RtspServerTest, ConnectionsOverTheCapAreRefusedAtOnce) {
  m_server.SetMaxConnections(3);
  StartServer();
  std::vector<std::unique_ptr<RtspTestClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RtspTestClient>(m_rtspPort));
    EXPECT_NE(clients.back()->Request("OPTIONS", Url("ch1")).find("RTSP/1.0 200"), std::string::npos) << i;
  }
  // The fourth is closed before it asks anything.
  RtspTestClient over(m_rtspPort);
  ASSERT_TRUE(over.Connected());
  EXPECT_TRUE(over.ClosedBy(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  // A place that comes free is taken again.
  clients.pop_back();
  ASSERT_TRUE(testkit::WaitUntil([&] { return m_server.GetConnectionCount() == 2; }, 5000)) << m_server.GetConnectionCount();
  RtspTestClient next(m_rtspPort);
  EXPECT_NE(next.Request("OPTIONS", Url("ch1")).find("RTSP/1.0 200"), std::string::npos);
}

// Many clients of one camera at the same moment: each is served within a group of pictures
// and a second, none waits for another.
class RtspServerConcurrency : public RtspServerTest {};

TEST_F(RtspServerConcurrency, FiftyClientsJoiningAtOnceAllGetPictures) {
  AddCamera(kMain, 0, "h264", 320, 240);  // a key frame every second
  StartServer();
  const int kClients = 50;
  const double kGopSeconds = 1.0;
  auto r = testkit::RunProgram({testkit::SourcePath("tools/rtsp_join.py"), "--url", Url("ch1"), "--clients",
                                std::to_string(kClients), "--timeout", "20"});
  ASSERT_EQ(r.status, 0) << r.output;
  size_t at = r.output.find("[");
  size_t end = r.output.find("]", at);
  ASSERT_NE(end, std::string::npos) << r.output;
  std::string list = r.output.substr(at + 1, end - at - 1);
  int served = 0;
  double latest = 0;
  for (size_t p = 0; p < list.size();) {
    size_t comma = list.find(',', p);
    std::string item = list.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
    if (item.find("null") == std::string::npos) {
      ++served;
      latest = std::max(latest, atof(item.c_str()));
    }
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  EXPECT_EQ(served, kClients) << r.output;
  EXPECT_LE(latest, kGopSeconds + 1.0) << r.output;
}

TEST_F(RtspServerTest, AStreamSetUpInASessionIsNotSetUpAgain) {
  AddCamera(kMain, 0, "h264", 320, 240);
  StartServer();
  const std::string stream = Url("ch1") + "/stream=0";
  auto packets = [](RtspTestClient& c, int n) {
    RtspTestClient::Rtp rtp;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (n > 0 && c.ReadRtpUntil(rtp, until)) n -= rtp.channel == 0 ? 1 : 0;
    return n <= 0;
  };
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
    RtspTestClient player(m_rtspPort);
    ASSERT_TRUE(player.Connected());
    std::string reply = player.Request("SETUP", stream, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(reply.rfind("RTSP/1.0 200", 0), 0u) << reply;
    std::string session = RtspTestClient::Header(reply, "Session");
    session = session.substr(0, session.find(';'));
    ASSERT_EQ(player.Request("PLAY", Url("ch1")).rfind("RTSP/1.0 200", 0), 0u);
    ASSERT_TRUE(packets(player, 1));
    RtspTestClient other(m_rtspPort);
    reply = fromAnother ? other.Request("SETUP", stream, "Session: " + session + "\r\nTransport: " + transport + "\r\n")
                        : player.Request("SETUP", stream, "Transport: " + transport + "\r\n");
    EXPECT_EQ(reply.rfind("RTSP/1.0 455", 0), 0u) << reply;
    // The stream goes on where it was: RTP on 0, RTCP on 1.
    EXPECT_TRUE(packets(player, 10));
    for (int channel : player.Channels()) EXPECT_LE(channel, 1) << "a packet on channel " << channel;
    EXPECT_EQ(player.Request("TEARDOWN", Url("ch1")).rfind("RTSP/1.0 200", 0), 0u);
  }
}

}  // namespace

// A video-management system probes a stream (DESCRIBE, then closes) and opens it again at once;
// a wall of monitors reconnects together. The media the last client just left is still being
// taken down when the next one asks: the next one is answered all the same.
TEST_F(RtspServerTest, AClientRightAfterAnotherLeftIsAnswered) {
  AddCamera(kMain, 0, "h264", 320, 240);
  AddCamera(kSub, 0, "h264", 160, 120);
  AddCamera(kMain, 1, "hevc", 176, 144);
  m_feeds.SetSubStreamEnabled(0, true);
  StartServer();
  int answered = 0, asked = 0;
  for (int round = 0; round < 15; ++round) {
    for (const char* name : {"ch1", "ch1?stream=1", "ch1?stream=2", "ch2", "ch1"}) {
      RtspTestClient probe(m_rtspPort);
      std::string reply = probe.Request("DESCRIBE", Url(name), "Accept: application/sdp\r\n");
      ++asked;
      if (reply.find("RTSP/1.0 200") == 0) ++answered;
      else ADD_FAILURE() << name << " in round " << round << ": " << reply.substr(0, reply.find("\r\n"));
    }
  }
  EXPECT_EQ(answered, asked);
}

TEST_F(RtspServerTest, ClientsComeAndGoWhileAnotherPlays) {
  AddCamera(kMain, 0, "h264", 320, 240);
  StartServer();
  auto play = [&](RtspTestClient& c) {
    std::string d = c.Request("DESCRIBE", Url("ch1"), "Accept: application/sdp\r\n");
    std::string s = c.Request("SETUP", Url("ch1") + "/stream=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    std::string p = c.Request("PLAY", Url("ch1") + "/", "Range: npt=0-\r\n");
    for (const std::string* r : {&d, &s, &p})
      if (r->find("RTSP/1.0 200") != 0) return r->substr(0, r->find("\r\n"));
    return std::string("200");
  };
  auto steady = std::make_unique<RtspTestClient>(m_rtspPort);
  ASSERT_EQ(play(*steady), "200");
  RtspTestClient::Rtp rtp;
  for (int i = 0; i < 12; ++i) {
    {
      RtspTestClient visitor(m_rtspPort);
      EXPECT_EQ(play(visitor), "200") << "visitor " << i;
      // Half of them leave before their first picture, half after it.
      if (i % 2) EXPECT_TRUE(visitor.ReadRtpUntil(rtp, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    }
    // The one who stays keeps getting pictures.
    ASSERT_TRUE(steady->ReadRtpUntil(rtp, std::chrono::steady_clock::now() + std::chrono::seconds(5))) << i;
  }
  // The last one leaves; the next is served at once, again and again.
  steady.reset();
  for (int i = 0; i < 6; ++i) {
    RtspTestClient next(m_rtspPort);
    EXPECT_EQ(play(next), "200") << i;
    if (i % 2) EXPECT_TRUE(next.ReadRtpUntil(rtp, std::chrono::steady_clock::now() + std::chrono::seconds(5))) << i;
  }
}

// ffprobe's packet timestamps (90 kHz) of a stream's first packets, over TCP.
std::vector<long long> PacketTimes(const std::string& url, int packets) {
  auto r = testkit::RunProgram({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0",
                                "-read_intervals", "%+#" + std::to_string(packets), "-show_entries", "packet=pts",
                                "-of", "csv=p=0", "-timeout", "10000000", url});
  std::vector<long long> out;
  for (size_t at = 0; at < r.output.size();) {
    size_t end = r.output.find('\n', at);
    if (end == std::string::npos) end = r.output.size();
    // A packet with side data prints a comma after its time; one without a time "N/A".
    std::string line = r.output.substr(at, end - at);
    while (!line.empty() && line.back() == ',') line.pop_back();
    if (!line.empty() && line.find_first_not_of("0123456789-") == std::string::npos) out.push_back(atoll(line.c_str()));
    at = end + 1;
  }
  return out;
}

// Cameras at their own rate: the first client and a late joiner get timestamps in whole steps
// of the camera's interval (what a player takes the frame rate from), none twice, none back.
TEST_F(RtspServerTest, TimestampsStepByTheCamerasOwnInterval) {
  struct Case {
    double fps;
    bool lateJoiner;
  } cases[] = {{30, false}, {10, false}, {30, true}, {5, true}};
  long channel = 0;
  for (const Case& c : cases) AddCamera(kMain, channel++, "h264", 176, 144, 2, 10, c.fps);
  StartServer();
  channel = 0;
  for (const Case& c : cases) {
    const std::string name = "ch" + std::to_string(++channel);
    SCOPED_TRACE(testing::Message() << name << " at " << c.fps << " fps, late joiner: " << c.lateJoiner);
    testkit::ServerProcess first;
    if (c.lateJoiner) {
      ASSERT_TRUE(first.Start({"ffmpeg", "-v", "error", "-nostats", "-progress", "pipe:1", "-rtsp_transport", "tcp",
                               "-i", Url(name), "-f", "null", "-"}));
      ASSERT_TRUE(first.WaitForOutput("progress=continue", 20000)) << first.Output();
    }
    std::vector<long long> pts = PacketTimes(Url(name), static_cast<int>(3 * c.fps));
    std::string steps;
    for (size_t i = 1; i < pts.size(); ++i) steps += " " + std::to_string(pts[i] - pts[i - 1]);
    ASSERT_GE(pts.size(), static_cast<size_t>(2 * c.fps)) << steps;
    long long step = 0;
    for (size_t i = 1; i < pts.size(); ++i) {
      ASSERT_GT(pts[i], pts[i - 1]) << i;
      step = step ? std::min(step, pts[i] - pts[i - 1]) : pts[i] - pts[i - 1];
    }
    EXPECT_NEAR(static_cast<double>(step), 90000 / c.fps, 0.04 * 90000 / c.fps);
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ((pts[i] - pts[i - 1]) % step, 0) << i;
  }
}

// The camera's rate changes at the recorder while a client plays: the timestamps follow it
// without a step back.
TEST_F(RtspServerTest, ACameraWhoseRateChangesIsFollowed) {
  AddCamera(kMain, 0, "h264", 176, 144, 2, 10, 25);
  StartServer();
  RtspTestClient client(m_rtspPort);
  ASSERT_EQ(client.Request("DESCRIBE", Url("ch1"), "Accept: application/sdp\r\n").find("RTSP/1.0 200"), 0u);
  ASSERT_EQ(client.Request("SETUP", Url("ch1") + "/stream=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
                .find("RTSP/1.0 200"),
            0u);
  ASSERT_EQ(client.Request("PLAY", Url("ch1") + "/", "Range: npt=0-\r\n").find("RTSP/1.0 200"), 0u);
  std::vector<unsigned> stamps;  // one per picture
  RtspTestClient::Rtp rtp;
  auto collect = [&](double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (client.ReadRtpUntil(rtp, until))
      if (stamps.empty() || stamps.back() != rtp.timestamp) stamps.push_back(rtp.timestamp);
  };
  collect(2);
  const size_t before = stamps.size();
  m_feeds.SetFrameRate(kMain, 0, 10);
  collect(3);
  ASSERT_GE(before, 20u);
  ASSERT_GE(stamps.size(), before + 20);
  for (size_t i = 1; i < stamps.size(); ++i) ASSERT_GT(static_cast<int>(stamps[i] - stamps[i - 1]), 0) << i;
  // The last second: whole steps of the new interval (99 ms, 8910 ticks).
  for (size_t i = stamps.size() - 8; i < stamps.size(); ++i) EXPECT_EQ((stamps[i] - stamps[i - 1]) % 8910, 0u) << i;
}

// A stop that gives up waiting for a client that never reads: once it has returned and the
// server is gone, nothing left behind (the client's media, its source, its signals) reaches the
// server or the camera streams, while the camera keeps sending and the client goes at last.
TEST_F(RtspServerConcurrency, AStopThatGivesUpLeavesNothingThatReachesTheServer) {
  AddCamera(kMain, 0, "h264", 320, 240);
  auto server = std::make_unique<CLive555RtspServer>();
  server->SetStopWaitMs(1);
  ASSERT_EQ(server->Start(kMain, kSub, 0), 1);
  auto stuck = std::make_unique<RtspTestClient>(m_rtspPort, 4096);
  ASSERT_EQ(stuck->Request("DESCRIBE", Url("ch1"), "Accept: application/sdp\r\n").find("RTSP/1.0 200"), 0u);
  ASSERT_EQ(stuck->Request("SETUP", Url("ch1") + "/stream=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
                .find("RTSP/1.0 200"),
            0u);
  ASSERT_EQ(stuck->Request("PLAY", Url("ch1") + "/", "Range: npt=0-\r\n").find("RTSP/1.0 200"), 0u);
  // A second client on its way in as the stop comes.
  RtspTestClient late(m_rtspPort);
  ASSERT_TRUE(m_feeds.WaitForRegistered(1, 10000));
  server->Stop();
  EXPECT_EQ(m_feeds.RegisteredSessions(), 0u);
  server.reset();
  late.Request("DESCRIBE", Url("ch1"), "Accept: application/sdp\r\n", 500);
  // The camera goes on for a while; then the client goes, and what it held ends.
  ASSERT_FALSE(testkit::WaitUntil([&] { return m_feeds.RegisteredSessions() != 0; }, 1000));
  stuck.reset();
  ASSERT_FALSE(testkit::WaitUntil([&] { return m_feeds.RegisteredSessions() != 0; }, 1000));
}
