// Live pictures over HTTP end to end: the simulated recorder streams real video to the live
// fan-out, the HTTP session encodes it, and raw clients and ffprobe read what it sends.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "HTTPCredentials.h"
#include "HTTPDaemonSupport.h"
#include "LiveFanOutFakes.h"
#include "SimPeers.h"
#include "compat/system/CMemBuf.h"
#include "recorder/media/CodecUtil.h"
#include "server/http/CHTTPDaemon.h"
#include "server/live/CLiveVideoStream.h"
#include "server/live/CLiveVideoStreamManager.h"
#include "server/http/CRemoteSessionHTTP.h"

namespace dbtest {
namespace {

constexpr const char* kPorts = "Orvex DVR\\IPPorts\\";
const std::string kMultipartHeader =
    "HTTP/1.0 200 OK\r\nServer:Orvex-DVR\r\nCache-Control: no-cache\r\n"
    "Content-Type: multipart/x-mixed-replace; boundary=--ImageSeparator\r\n\r\n";
const std::string kSingleHeader = "HTTP/1.0 200 OK\r\nServer:Orvex-DVR\r\nCache-Control: no-cache\r\n";

class PushDaemon;

// The real session; the load gauges and fast mode come from the test.
class PushSession : public CRemoteSessionHTTP {
 public:
  PushSession(long id, PushDaemon* daemon);
  int IsCPUMemHigh(int& cpuHigh, int& memHigh) override;
  int IsFastMode() override;
  long EncodeJPEG(tagBITMAPINFOHEADER* header, unsigned char* picture, unsigned char*& output) override;

 private:
  PushDaemon* m_push;
};

class PushDaemon : public CHTTPDaemon {
 public:
  PushDaemon(CLiveVideoStreamManager* mainStreams, CLiveVideoStreamManager* subStreams)
      : CHTTPDaemon(IP_DAEMON_HTTP, mainStreams, subStreams) {}
  ~PushDaemon() override { Listening(0); }
  int Start() {
    MaxConnections(100);
    LocalPort(0);
    Listening(1);
    return Listening() == 1 ? LocalPort() : 0;
  }
  std::atomic<int> cpuHigh{0};
  std::atomic<int> memHigh{0};
  std::atomic<int> fastMode{1};
  std::atomic<int> encodes{0};
  // When set, every camera's feed (instead of the manager's).
  std::atomic<CLiveVideoStream*> feed{nullptr};
  CLiveVideoStream* GetFeed(long channel) override {
    CLiveVideoStream* own = feed;
    return own ? own : CHTTPDaemon::GetFeed(channel);
  }

 protected:
  CRemoteSession* NewSession(long id) override { return new PushSession(id, this); }
};

PushSession::PushSession(long id, PushDaemon* daemon) : CRemoteSessionHTTP(id, daemon, nullptr), m_push(daemon) {}

int PushSession::IsCPUMemHigh(int& cpuHigh, int& memHigh) {
  cpuHigh = m_push->cpuHigh;
  memHigh = m_push->memHigh;
  return cpuHigh || memHigh;
}

int PushSession::IsFastMode() { return m_push->fastMode; }

long PushSession::EncodeJPEG(tagBITMAPINFOHEADER* header, unsigned char* picture, unsigned char*& output) {
  ++m_push->encodes;
  return CRemoteSessionHTTP::EncodeJPEG(header, picture, output);
}

using httpcredentials::Basic;

std::string Resources() { return testkit::InRoot(CRemoteSessionHTTP::RESOURCES_DIRECTORY); }

using testkit::WaitUntil;

// One part of a push as a raw client reads it.
struct Part {
  std::string head;  // separator and header lines, through the blank line
  std::string jpeg;
};

// A client connection that reads exactly what it asks for (bounded waits).
class RawClient {
 public:
  RawClient(int port, const std::string& path, const std::string& user = "admin:admin") {
    m_fd = httptest::ConnectFrom("127.0.0.1", port);
    const std::string request = "GET " + path + " HTTP/1.0\r\nAuthorization: Basic " + Basic(user) + "\r\n\r\n";
    if (m_fd >= 0) send(m_fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~RawClient() { Close(); }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  // Reads until n bytes are buffered; false on a close or after 15 s.
  bool Fill(size_t n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    char buf[65536];
    while (m_buffer.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0 || m_fd < 0) return false;
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      ssize_t got = recv(m_fd, buf, sizeof buf, 0);
      if (got <= 0) return false;
      m_buffer.append(buf, static_cast<size_t>(got));
    }
    return true;
  }
  std::string Take(size_t n) {
    if (!Fill(n)) return "";
    std::string out = m_buffer.substr(0, n);
    m_buffer.erase(0, n);
    return out;
  }
  // The header lines up to and including the blank line.
  std::string TakeHead() {
    size_t end;
    while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(m_buffer.size() + 1)) return "";
    }
    return Take(end + 4);
  }
  Part TakePart() {
    Part p;
    p.head = TakeHead();
    const std::string key = "Content-Length: ";
    size_t at = p.head.find(key);
    if (at != std::string::npos) p.jpeg = Take(std::stoul(p.head.substr(at + key.size())));
    return p;
  }
  // Everything to the server's close.
  std::string Rest() {
    httptest::Outcome o = httptest::ReadToEnd(m_fd, 15000);
    EXPECT_TRUE(o.closed);
    return m_buffer + o.bytes;
  }

 private:
  int m_fd = -1;
  std::string m_buffer;
};

std::pair<int, int> JPEGSize(const std::string& jpeg) {
  int w = 0, h = 0;
  GetJPEGDimension(reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<int>(jpeg.size()), w, h);
  return {w, h};
}

bool IsJPEG(const std::string& s) {
  return s.size() > 4 && s.compare(0, 2, "\xff\xd8") == 0 && s.compare(s.size() - 2, 2, "\xff\xd9") == 0;
}

class LivePushTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A user who may see camera 1 only.
    Seed({"user", "bob", "secret", "viewers", "100", "300"});
    testkit::MakeDirs(Resources());
    testkit::WriteFile(Resources() + "/CPU High.jpg", std::string("\xff\xd8 cpu \xff\xd9", 9));
    testkit::WriteFile(Resources() + "/Mem High.jpg", std::string("\xff\xd8 mem \xff\xd9", 9));
    ASSERT_TRUE(m_live.Start("tools/live_sim.py",
                             {"--clips", testkit::BinaryPath("clips"), "--diagnostic-port", "0", "--channel", "0=h264",
                              "--channel", "1=h265", "--channel", "2=mjpeg"}));
    SetSetting(kPorts, "Live", "dword:" + std::to_string(m_live.Port(0)));
    SetSetting(kPorts, "Diagnostic", "dword:" + std::to_string(m_live.Port(1)));
    m_main = std::make_unique<CLiveVideoStreamManager>(0);
    m_sub = std::make_unique<CLiveVideoStreamManager>(1);
    m_main->CheckDVRStatus();
    m_daemon = std::make_unique<PushDaemon>(m_main.get(), m_sub.get());
    m_port = m_daemon->Start();
    ASSERT_GT(m_port, 0);
  }
  void TearDown() override {
    m_daemon.reset();
    m_sub.reset();
    m_main.reset();
  }
  std::string Url(const std::string& path) const {
    return "http://admin:admin@127.0.0.1:" + std::to_string(m_port) + path;
  }

  simpeers::Sim m_live;
  std::unique_ptr<CLiveVideoStreamManager> m_main, m_sub;
  std::unique_ptr<PushDaemon> m_daemon;
  int m_port = 0;
};

}  // namespace

TEST_F(LivePushTest, MultipartFramingAsARawClientReadsIt) {
  RawClient client(m_port, "/live?camera=1&fps=25");
  EXPECT_EQ(client.Take(kMultipartHeader.size()), kMultipartHeader);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Part part = client.TakePart();
    EXPECT_EQ(part.head,
              "--ImageSeparator\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(part.jpeg.size()) +
                  "\r\n\r\n");
    // The JPEG is the whole body: the next separator follows its last byte directly.
    EXPECT_TRUE(IsJPEG(part.jpeg));
    EXPECT_EQ(JPEGSize(part.jpeg), std::make_pair(320, 240));
  }
  // A client that goes away ends the push and the session's registration.
  CLiveVideoStream* feed = m_main->GetLiveFeed(0);
  ASSERT_NE(feed, nullptr);
  EXPECT_EQ(feed->GetConsumerCount(), 1);
  client.Close();
  EXPECT_TRUE(WaitUntil([&] { return feed->GetConsumerCount() == 0; }, 15000));
}

TEST_F(LivePushTest, ViewersOfOneCameraGetThePictureTheyAskedFor) {
  // Viewers at once on one camera: those asking for the same size and quality share each
  // picture's JPEG, the others get their own.
  struct Viewer {
    const char* path;
    std::pair<int, int> size;
    std::unique_ptr<RawClient> client;
    std::set<std::string> jpegs;
    size_t bytes = 0;
  };
  Viewer viewers[] = {{"/live?camera=1&fps=25", {320, 240}, nullptr, {}},
                      {"/live?camera=1&fps=25", {320, 240}, nullptr, {}},
                      {"/live?camera=1&fps=25&resolution=2", {160, 128}, nullptr, {}},
                      {"/live?camera=1&fps=25&quality=20", {320, 240}, nullptr, {}}};
  for (Viewer& v : viewers) v.client = std::make_unique<RawClient>(m_port, v.path);
  for (Viewer& v : viewers) {
    SCOPED_TRACE(v.path);
    ASSERT_EQ(v.client->Take(kMultipartHeader.size()), kMultipartHeader);
    for (int i = 0; i < 6; ++i) {
      Part part = v.client->TakePart();
      ASSERT_TRUE(IsJPEG(part.jpeg));
      EXPECT_EQ(JPEGSize(part.jpeg), v.size);
      v.jpegs.insert(part.jpeg);
      v.bytes += part.jpeg.size();
    }
  }
  for (const std::string& jpeg : viewers[3].jpegs) EXPECT_EQ(viewers[0].jpegs.count(jpeg), 0u);
  EXPECT_LT(viewers[3].bytes, viewers[0].bytes);
}

TEST_F(LivePushTest, ViewersAskingAlikeShareOneEncode) {
  // One scripted frame reaches three viewers of one camera at once: the two asking alike send
  // the very same JPEG, encoded once; the third, at another quality, its own.
  fanout::TestStream stream;
  m_daemon->feed = &stream;
  RawClient alike1(m_port, "/live?camera=1&fps=25"), alike2(m_port, "/live?camera=1&fps=25"),
      other(m_port, "/live?camera=1&fps=25&quality=20");
  for (RawClient* c : {&alike1, &alike2, &other}) ASSERT_EQ(c->Take(kMultipartHeader.size()), kMultipartHeader);
  ASSERT_TRUE(WaitUntil([&] { return stream.GetConsumerCount() == 3; }, 10000));
  ASSERT_EQ(m_daemon->encodes, 0);
  stream.script.Push(fanout::MakeFrame(eMediaH264, eFrameKey));
  const Part a = alike1.TakePart(), b = alike2.TakePart(), c = other.TakePart();
  EXPECT_TRUE(IsJPEG(a.jpeg));
  EXPECT_TRUE(IsJPEG(c.jpeg));
  EXPECT_EQ(a.jpeg, b.jpeg);
  EXPECT_NE(a.jpeg, c.jpeg);
  EXPECT_EQ(m_daemon->encodes, 2);
  // The sessions let go of the stream before it goes.
  m_daemon.reset();
}

TEST_F(LivePushTest, SingleJPEGAndScaledPictures) {
  struct Case {
    const char* path;
    int fastMode;
    int width, height;
  } cases[] = {
      {"/live?camera=1", 1, 320, 240},                // fps 0: one picture of the pushed kind
      {"/live?camera=1", 0, 320, 240},                // out of fast mode: a one-shot picture
      {"/jpg/image.jpg?camera=2&resolution=2", 1, 160, 128},  // 160 x 120, rounded up to 16
      {"/axis-cgi/jpg/image.cgi?camera=3&resolution=QCIF", 0, 192, 144},  // r about 1.74
      {"/now.jpg?camera=1&ds=4", 1, 80, 64},
      // Numbers from 10001 up name the cameras again: one picture, as for camera 1, 2 or 3.
      {"/live?camera=10001", 1, 320, 240},
      {"/live?camera=10002", 0, 320, 240},
      {"/jpg/image.jpg?camera=10002&resolution=2", 1, 160, 128},
      {"/axis-cgi/jpg/image.cgi?camera=10003&resolution=QCIF", 0, 192, 144},
      {"/now.jpg?camera=10001&ds=4", 1, 80, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    m_daemon->fastMode = c.fastMode;
    RawClient client(m_port, c.path);
    const std::string reply = client.Rest();
    ASSERT_EQ(reply.compare(0, kSingleHeader.size(), kSingleHeader), 0) << reply.substr(0, 200);
    const std::string rest = reply.substr(kSingleHeader.size());
    const size_t blank = rest.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    const std::string jpeg = rest.substr(blank + 4);
    EXPECT_EQ(rest.substr(0, blank + 4),
              "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n\r\n");
    EXPECT_TRUE(IsJPEG(jpeg));
    EXPECT_EQ(JPEGSize(jpeg), std::make_pair(c.width, c.height));
  }
}

TEST_F(LivePushTest, FfprobeDecodesThePushAndASingleJPEG) {
  struct Case {
    std::vector<std::string> format;
    std::string path;
    const char* expected;
  } cases[] = {
      {{"-f", "mpjpeg"}, "/live?camera=1&fps=10&resolution=2", "mjpeg,160,128"},
      {{"-f", "mpjpeg"}, "/live?camera=2&fps=30", "mjpeg,320,240"},
      {{}, "/live?camera=3", "mjpeg,320,240"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> argv = {"timeout", "25", "ffprobe", "-v", "error"};
    argv.insert(argv.end(), c.format.begin(), c.format.end());
    argv.insert(argv.end(), {"-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", Url(c.path)});
    testkit::ProgramResult r = testkit::RunProgram(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, std::string(c.expected) + "\n");
  }
}

TEST_F(LivePushTest, OverloadPicturesInThePush) {
  m_daemon->cpuHigh = 1;
  RawClient cpu(m_port, "/live?camera=1&fps=5");
  EXPECT_EQ(cpu.Rest(), kMultipartHeader + "--ImageSeparator\r\nContent-Type: image/jpeg\r\nContent-Length: 9\r\n\r\n" +
                            std::string("\xff\xd8 cpu \xff\xd9", 9));
  m_daemon->cpuHigh = 0;
  m_daemon->memHigh = 1;
  RawClient mem(m_port, "/live?camera=1");
  EXPECT_EQ(mem.Rest(), kSingleHeader + "Content-Type: image/jpeg\r\nContent-Length: 9\r\n\r\n" +
                            std::string("\xff\xd8 mem \xff\xd9", 9));
}

TEST_F(LivePushTest, HeatmapRequests) {
  const std::string noHeatmap =
      "Can not generate Heatmap for this camera, please make sure heatmap is enabled in analytics settings.";
  struct Case {
    const char* path;
    const char* user;
    const char* status;
    const char* text;
  } cases[] = {
      {"/heatmap?camera=1&from=2024-05-06%2010:20:00&to=2024-05-06%2013:05:00&hours=9,10,11", "admin:admin",
       "HTTP/1.0 204 No Content", noHeatmap.c_str()},
      {"/heatmap?camera=3&resolution=2&text=1,0", "admin:admin", "HTTP/1.0 204 No Content", noHeatmap.c_str()},
      {"/heatmap?camera=4", "admin:admin", "HTTP/1.0 200 OK", "Camera is not available"},
      {"/heatmap?camera=0", "admin:admin", "HTTP/1.0 200 OK", "Camera is not available"},
      {"/heatmap?camera=2", "bob:secret", "HTTP/1.0 200 OK", "You do not have permission"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RawClient client(m_port, c.path, c.user);
    const std::string reply = client.Rest();
    EXPECT_EQ(reply.compare(0, strlen(c.status), c.status), 0) << reply.substr(0, 100);
    EXPECT_NE(reply.find(c.text), std::string::npos) << reply;
  }
  // The picture taken for the background was given back: nobody is registered any more.
  EXPECT_TRUE(WaitUntil([&] { return m_main->GetLiveFeed(0)->GetConsumerCount() == 0; }, 15000));
}

// The session's mailbox on its own: which frames the live stream's thread leaves in it.
class MailboxSession : public CRemoteSessionHTTP {
 public:
  explicit MailboxSession(long fps) : CRemoteSessionHTTP(0, nullptr, nullptr) { m_nFPS = fps; }
};

CMemBuf* Frame(unsigned char mark) {
  CMemBuf* f = nullptr;
  CMemBuf::GetInstance(f, 1, nullptr);
  f->GetBuffer()[0] = mark;
  return f;
}

TEST(LivePushMailbox, PacingByFrameTimesAndOnlyTheNewestKept) {
  const CDateTime start(2024, 5, 6, 10, 0, 0, 0);
  struct Case {
    long fps;
    std::vector<long> offsets;  // ms after start
    std::vector<int> kept;
  } cases[] = {
      {5, {0, 100, 199, 200, 350, 400, 1000}, {1, 0, 0, 1, 0, 1, 1}},
      {1, {0, 999, 1000}, {1, 0, 1}},
      {0, {0, 1, 2}, {1, 1, 1}},
      {25, {0, 1, 2}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    MailboxSession session(c.fps);
    std::vector<int> kept;
    for (long offset : c.offsets) {
      CDateTime t = start + offset;
      session.UpdateFrame(Frame(1), &t, 0, 0);
      CMemBuf* got = session.GetFrame();
      kept.push_back(got ? 1 : 0);
      CMemBuf::DestroyInstance(got);
    }
    EXPECT_EQ(kept, c.kept);
  }
  // A frame not yet sent is replaced by the next one kept.
  MailboxSession session(0);
  CDateTime t = start;
  session.UpdateFrame(Frame(1), &t, 0, 0);
  session.UpdateFrame(Frame(2), &t, 0, 0);
  CMemBuf* got = session.GetFrame();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->GetBuffer()[0], 2);
  CMemBuf::DestroyInstance(got);
  EXPECT_EQ(session.GetFrame(), nullptr);
}

}  // namespace dbtest
