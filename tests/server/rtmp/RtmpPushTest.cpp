#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "LiveFeedSim.h"
#include "NginxRtmp.h"
#include "ServerProcess.h"
#include "TestKit.h"
#include "common/system/MacAddress.h"
#include "compat/system/CMemBuf.h"
#include "server/rtmp/CRtmpSession.h"
#include "server/rtmp/RtmpAdapter.h"
#include "server/rtmp/RtmpSessionManager.h"

namespace {

using Bytes = std::vector<unsigned char>;

int g_mainTag;
CLiveVideoStreamManager* const kMain = reinterpret_cast<CLiveVideoStreamManager*>(&g_mainTag);

long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

class RtmpPushTest : public testing::Test {
 protected:
  void SetUp() override {
    // As in the service: a connection the peer closed fails a send instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    SetLiveFeedSource(&m_feeds);
    ASSERT_FALSE(GetMacAddress().IsEmpty()) << "the host has no MAC address to name the stream";
    std::string clip = feedsim::MakeClip(m_dir.path(), "h264", 320, 240);
    ASSERT_FALSE(clip.empty());
    m_feeds.AddCamera(kMain, 0, 8, clip);
    m_feed = m_feeds.GetLiveFeed(kMain, 0);
  }
  void TearDown() override { SetLiveFeedSource(nullptr); }

  testkit::TempDir m_dir;
  feedsim::LiveFeedSim m_feeds{kMain};
  CLiveVideoStream* m_feed = nullptr;
};

TEST_F(RtmpPushTest, PushesACameraThatNginxRecords) {
  NginxRtmp nginx;
  ASSERT_TRUE(nginx.Start());
  std::string prefix = "127.0.0.1:" + std::to_string(nginx.Port()) + "/live/";
  std::string stream = std::string(static_cast<const char*>(GetMacAddress())) + "Camera1";
  RtmpSessionManager manager;
  CString url;
  ASSERT_EQ(manager.StartPush(m_feed, prefix.c_str(), 0, url), 1);
  EXPECT_EQ(std::string(static_cast<const char*>(url)), prefix + stream);
  EXPECT_EQ(m_feeds.RegisteredSessions(), 1u);

  // A second start of the same push answers with its URL and opens nothing.
  size_t connects = 0;
  for (size_t at = 0; (at = nginx.Log().find("connect: app='live'", at)) != std::string::npos; ++at) ++connects;
  CString again;
  EXPECT_EQ(manager.StartPush(m_feed, prefix.c_str(), 0, again), 1);
  EXPECT_EQ(std::string(static_cast<const char*>(again)), prefix + stream);
  EXPECT_EQ(manager.GetSessionCount(), 1u);
  EXPECT_EQ(m_feeds.RegisteredSessions(), 1u);

  // About a second of video reaches the recording.
  std::string recording = nginx.Recording(stream);
  EXPECT_TRUE(testkit::WaitUntil([&] { return FileSize(recording) >= 40000; }, 15000))
      << FileSize(recording) << " bytes recorded";
  size_t connectsAfter = 0;
  for (size_t at = 0; (at = nginx.Log().find("connect: app='live'", at)) != std::string::npos; ++at) ++connectsAfter;
  EXPECT_EQ(connectsAfter, connects);
  EXPECT_EQ(connects, 1u) << nginx.Log();

  EXPECT_EQ(manager.StopPush(prefix.c_str(), 0), 1);
  EXPECT_EQ(m_feeds.RegisteredSessions(), 0u);
  EXPECT_EQ(manager.StopPush(prefix.c_str(), 0), 0);
  auto r = testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                                "csv=p=0", recording});
  EXPECT_EQ(r.output, "h264,320,240\n");
}

TEST_F(RtmpPushTest, RefusesPushesItCannotStart) {
  RtmpSessionManager manager;
  std::string closed = "127.0.0.1:" + std::to_string(testkit::FreeLoopbackPort()) + "/live/";
  const struct {
    CLiveVideoStream* feed;
    std::string prefix;
    long channel;
  } cases[] = {
      {m_feed, closed, 0},  // nothing listens
      {m_feed, closed, 32},
      {m_feed, closed, -1},
      {m_feed, "", 0},
      {nullptr, closed, 0},
      {m_feed, closed + std::string(80, 'x') + "/", 0},  // the URL would not fit
  };
  for (const auto& c : cases) {
    CString url;
    EXPECT_EQ(manager.StartPush(c.feed, c.prefix.c_str(), c.channel, url), 0) << c.prefix << " " << c.channel;
  }
  EXPECT_EQ(manager.GetSessionCount(), 0u);
  EXPECT_EQ(m_feeds.RegisteredSessions(), 0u);

  // A library entry that is missing refuses the push instead of being called.
  NginxRtmp nginx;
  ASSERT_TRUE(nginx.Start());
  std::string prefix = "127.0.0.1:" + std::to_string(nginx.Port()) + "/live/";
  RtmpAdapter* adapter = RtmpAdapter::GetInstance();
  auto connect = adapter->m_pfnConnect;
  adapter->m_pfnConnect = nullptr;
  CString url;
  EXPECT_EQ(manager.StartPush(m_feed, prefix.c_str(), 0, url), 0);
  adapter->m_pfnConnect = connect;
  EXPECT_EQ(manager.StartPush(m_feed, prefix.c_str(), 0, url), 1);
  // A push that ended is reaped once, by the check.
  manager.GetSessionByUrl(url)->SetSessionStatus(0);
  manager.checkSession();
  EXPECT_EQ(manager.GetSessionCount(), 0u);
  EXPECT_EQ(manager.StopPush(prefix.c_str(), 0), 0);
  EXPECT_EQ(m_feeds.RegisteredSessions(), 0u);
}

// Coded frames as the live stream hands them out.
void Feed(CRtmpSession& s, const Bytes& payload, bool decodedHeader = false) {
  CMemBuf* frame = nullptr;
  CMemBuf::GetInstance(frame, static_cast<unsigned>(payload.size()), nullptr);
  frame->SetBuffer(const_cast<unsigned char*>(payload.data()), static_cast<unsigned>(payload.size()));
  tagBITMAPINFOHEADER header{};
  header.biSize = static_cast<DWORD>(payload.size());
  if (decodedHeader) {
    header.biSize = 40;
    header.biWidth = 2;
    header.biHeight = 2;
    header.biSizeImage = static_cast<DWORD>(payload.size());
  }
  frame->SetBih(&header);
  s.UpdateFrame(frame, nullptr, 0, 1);
}

TEST(CRtmpSession, SplitsFramesIntoNalUnits) {
  CRtmpSession s("127.0.0.1/live/", 0, 0);
  // SPS, PPS, SEI and an IDR slice (3-byte start codes as x264 writes them), then a slice.
  Feed(s, {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xAA, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0, 0, 1, 0x06, 0x05, 0x01,
           0x80, 0, 0, 1, 0x65, 0x88, 0x84});
  Feed(s, {0, 0, 0, 1, 0x41, 0x9A, 0x02});
  // A decoded picture for the camera's other consumers is not coded video.
  Feed(s, {0, 0, 0, 1, 0x65, 1, 2, 3}, true);
  EXPECT_EQ(s.GetSps(), (Bytes{0x67, 0x42, 0xC0, 0x1E, 0xAA}));
  EXPECT_EQ(s.GetPps(), (Bytes{0x68, 0xCE, 0x3C, 0x80}));
  CRtmpSession::NalItem item;
  ASSERT_TRUE(s.GetNaluUnitData(item));
  EXPECT_EQ(item.type, 5u);
  EXPECT_EQ(item.bytes, (Bytes{0x65, 0x88, 0x84}));
  ASSERT_TRUE(s.GetNaluUnitData(item));
  EXPECT_EQ(item.bytes, (Bytes{0x41, 0x9A, 0x02}));
  EXPECT_FALSE(s.GetNaluUnitData(item));
  // A parameter set too short to describe a stream is refused; the one stored stays.
  Feed(s, {0, 0, 0, 1, 0x67, 0x42});
  EXPECT_EQ(s.GetSps(), (Bytes{0x67, 0x42, 0xC0, 0x1E, 0xAA}));
}

TEST(CRtmpSession, ABacklogJumpsToTheNewestIdr) {
  const struct {
    std::string queued;  // one letter per unit: I an IDR slice, P another
    std::string sent;    // what the sender takes, in order
  } cases[] = {
      {"PPPPP", "PPPPP"},
      {"IPPPPPPPPP", "IPPPPPPPPP"},  // 10: no backlog yet
      {"PPPIPPPPPPPIPP", "IPP"},     // 14: from the newest IDR on
      {"PPPPPPPPPPPP", ""},          // nothing worth sending
      {"I" + std::string(249, 'P'), ""},
  };
  for (const auto& c : cases) {
    CRtmpSession s("127.0.0.1/live/", 0, 0);
    for (char k : c.queued) Feed(s, {0, 0, 0, 1, static_cast<unsigned char>(k == 'I' ? 0x65 : 0x41), 0x80});
    EXPECT_LE(s.GetQueuedNalus(), CRtmpSession::kMaxQueuedNalus);
    std::string sent;
    CRtmpSession::NalItem item;
    while (s.GetNaluUnitData(item)) sent += item.type == 5 ? 'I' : 'P';
    EXPECT_EQ(sent, c.sent) << c.queued;
  }
}

}  // namespace
