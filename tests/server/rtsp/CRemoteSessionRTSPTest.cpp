#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TestKit.h"
#include "compat/time/CDateTime.h"
#include "compat/system/CMemBuf.h"
#include "server/rtsp/CRemoteSessionRTSP.h"
#include "server/rtsp/H264_NO_VIDEO.h"
#include "server/rtsp/H265_NO_VIDEO.h"
#include "server/live/ILiveFeedSource.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Frames = std::vector<std::pair<int, bool>>;  // frame number, key

int g_feedTag;
CLiveVideoStream* const kFeed = reinterpret_cast<CLiveVideoStream*>(&g_feedTag);

// One camera whose codec the test sets frame by frame.
class FakeFeeds : public ILiveFeedSource {
 public:
  CLiveVideoStream* GetLiveFeed(CLiveVideoStreamManager*, long) override { return offered ? kFeed : nullptr; }
  int GetStreamType(CLiveVideoStream*) override { return type; }
  void RegisterSession(CLiveVideoStream*, CRemoteSessionBase*, int, int) override { registered = true; }
  void UnregisterSession(CLiveVideoStream*, CRemoteSessionBase*, int, int) override { registered = false; }
  int IsRegistered(CLiveVideoStream*, CRemoteSessionBase*) override { return registered; }
  int IsSubStreamEnabled(long) override { return 0; }
  int type = 8;
  bool offered = true;
  bool registered = false;
};

ULONGLONG g_now = 0;
ULONGLONG TestClock() { return g_now; }

Frames Span(int first, int last, bool key) {
  Frames v;
  for (int i = first; i <= last; ++i) v.push_back({i, key});
  return v;
}
Frames operator+(Frames a, const Frames& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CRemoteSessionRTSPTest : public testing::Test {
 protected:
  void SetUp() override {
    SetLiveFeedSource(&m_feeds);
    g_now = 1000;
    NewSession();
  }
  void TearDown() override {
    m_session->StartStopSession(0);
    SetLiveFeedSource(nullptr);
  }
  void NewSession() {
    if (m_session) m_session->StartStopSession(0);
    m_session = std::make_unique<CRemoteSessionRTSP>(0, nullptr, nullptr, 0);
    m_session->SetClock(TestClock);
    m_session->StartStopSession(1);
  }

  // A raw frame carrying its number: a start code, a slice header byte and the number.
  void Push(int id, bool key) {
    Bytes b = {0, 0, 0, 1, static_cast<unsigned char>(key ? 0x65 : 0x41), static_cast<unsigned char>(id >> 8),
               static_cast<unsigned char>(id)};
    PushBytes(b, key, 0, nullptr);
  }
  void Push(const Frames& frames) {
    for (auto [id, key] : frames) {
      Push(id, key);
      ASSERT_LE(m_session->GetQueuedFrames(), CRemoteSessionRTSP::kMaxQueuedFrames);
    }
  }
  void PushBytes(const Bytes& b, bool key, int decoded, tagBITMAPINFOHEADER* header) {
    CMemBuf* frame = nullptr;
    CMemBuf::GetInstance(frame, static_cast<unsigned>(b.size()), nullptr);
    frame->SetBuffer(const_cast<unsigned char*>(b.data()), static_cast<unsigned>(b.size()));
    tagBITMAPINFOHEADER raw{};
    raw.biSize = static_cast<DWORD>(b.size());
    frame->SetBih(header ? header : &raw);
    CDateTime now = CDateTime::GetCurrentTime();
    m_session->UpdateFrame(frame, &now, decoded, key);
  }
  Bytes DeliverBytes() {
    unsigned size = 0;
    unsigned char* p = m_session->GetBuffer(&size, 1 << 20);
    return Bytes(p, p + size);
  }
  // The frame numbers in one delivery, "1,2"; the no-video picture shows as "h264-none" or
  // "h265-none".
  std::string Deliver() {
    Bytes b = DeliverBytes();
    if (b == Bytes(H264_NO_VIDEO, H264_NO_VIDEO + H264_NO_VIDEO_SIZE)) return "h264-none";
    if (b == Bytes(H265_NO_VIDEO, H265_NO_VIDEO + H265_NO_VIDEO_SIZE)) return "h265-none";
    std::string ids;
    for (size_t i = 0; i < b.size(); i += 7) {
      if (i + 7 > b.size() || memcmp(&b[i], "\0\0\0\1", 4) != 0) return "garbled";
      ids += (ids.empty() ? "" : ",") + std::to_string(b[i + 5] << 8 | b[i + 6]);
    }
    return ids;
  }
  // Every delivery until the queue is empty, separated by '|'.
  std::string DeliverQueued() {
    std::string all;
    while (m_session->GetQueuedFrames() > 0) all += (all.empty() ? "" : "|") + Deliver();
    return all;
  }

  FakeFeeds m_feeds;
  std::unique_ptr<CRemoteSessionRTSP> m_session;
};

TEST_F(CRemoteSessionRTSPTest, QueueIsBoundedAndStartsAtAKeyFrame) {
  const struct {
    Frames frames;
    size_t queued;
    std::string delivered;
  } cases[] = {
      // A session starts at a key frame; a backlog goes out several frames at a time.
      {{{1, false}, {2, false}, {3, true}, {4, false}}, 4, "3|4"},
      {{{1, true}, {2, false}, {3, false}}, 3, "1|2|3"},
      {Frames{{1, true}} + Span(2, 6, false), 6, "1,2,3,4|5|6"},
      {{{1, true}, {2, false}, {3, true}, {4, false}}, 4, "1,2|3|4"},
      // With two key frames queued, what stands before the older one is stale.
      {{{1, false}, {2, false}, {3, true}, {4, false}, {5, true}}, 3, "3|4|5"},
      // At most 201 frames. Those left need the key frame the bound dropped: nothing of them
      // goes out, the latest key frame stands in.
      {Frames{{1, true}} + Span(2, 250, false), 201, "1"},
      // The bound dropped the key frame the queued ones need: the client resumes at the next.
      {Frames{{1, true}} + Span(2, 202, false) + Frames{{203, true}, {204, false}}, 201, "203|204"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delivered);
    NewSession();
    Push(c.frames);
    EXPECT_EQ(m_session->GetQueuedFrames(), c.queued);
    EXPECT_EQ(DeliverQueued(), c.delivered);
  }
}

TEST_F(CRemoteSessionRTSPTest, FillerIsTheLatestKeyFrameForFiveSecondsThenNoVideo) {
  const struct {
    int type;
    Frames frames;
    ULONGLONG later;  // ms after the last frame
    std::string filler;
  } cases[] = {
      {8, {}, 0, "h264-none"},
      {8, {{1, false}}, 0, "h264-none"},
      {8, {{1, true}, {2, false}}, 4999, "1"},
      {8, {{1, true}, {2, false}}, 5000, "h264-none"},
      {12, {}, 0, "h265-none"},
      {12, {{1, true}}, 4999, "1"},
      {12, {{1, true}}, 5000, "h265-none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filler + " " + std::to_string(c.type));
    m_feeds.type = c.type;
    NewSession();
    m_session->GetStreamType();
    Push(c.frames);
    DeliverQueued();
    g_now += c.later;
    // A stopped session delivers the filler at once, without waiting for a frame.
    m_session->StartStopSession(0);
    EXPECT_EQ(Deliver(), c.filler);
    g_now = 1000;
  }
}

TEST_F(CRemoteSessionRTSPTest, CodecIsDecidedFrameByFrame) {
  // Before the camera's first key frame its codec is not known: nothing is queued.
  m_feeds.type = 0;
  Push(1, false);
  Push(2, true);
  EXPECT_EQ(m_session->GetQueuedFrames(), 0u);
  m_feeds.type = 7;
  Push(3, true);
  EXPECT_EQ(m_session->GetQueuedFrames(), 1u);
  // The client is offered H.264 as the camera sends it; H.265 frames no longer fit.
  EXPECT_EQ(m_session->GetStreamType(), 7);
  m_feeds.type = 12;
  Push(4, true);
  EXPECT_EQ(m_session->GetQueuedFrames(), 1u);
  m_feeds.type = 9;
  Push(5, false);
  EXPECT_EQ(DeliverQueued(), "3|5");

  // A camera of another codec is offered as H.264, re-encoded.
  m_feeds.type = 3;
  NewSession();
  EXPECT_EQ(m_session->GetStreamType(), 8);
  Push(6, true);
  EXPECT_EQ(m_session->GetQueuedFrames(), 0u);
}

TEST_F(CRemoteSessionRTSPTest, DecodedPicturesAreEncodedAgainAtEachSize) {
  m_feeds.type = 3;
  testkit::TempDir dir;
  Bytes stream;
  const int sizes[][2] = {{64, 48}, {64, 48}, {128, 96}, {128, 96}, {64, 48}};
  for (auto [w, h] : sizes) {
    Bytes picture(static_cast<size_t>(w) * h * 3 / 2, 100);
    tagBITMAPINFOHEADER bih{};
    bih.biSize = 40;
    bih.biWidth = w;
    bih.biHeight = h;
    bih.biSizeImage = static_cast<DWORD>(picture.size());
    PushBytes(picture, true, 1, &bih);
    ASSERT_EQ(m_session->GetQueuedFrames(), 1u);
    Bytes au = DeliverBytes();
    stream.insert(stream.end(), au.begin(), au.end());
  }
  EXPECT_EQ(m_session->GetStreamType(), 8);
  std::string file = testkit::WriteFile(dir / "out.h264", std::string(stream.begin(), stream.end()));
  auto r = testkit::RunProgram(
      {"ffprobe", "-v", "error", "-show_entries", "frame=width", "-of", "default=nw=1", file});
  EXPECT_EQ(r.output, "width=64\nwidth=64\nwidth=128\nwidth=128\nwidth=64\n");
}

}  // namespace

namespace {

TEST_F(CRemoteSessionRTSPTest, AnIdleSessionFindsItsCameraAgain) {
  // The camera had no live stream when the client came: the no-video picture, and a new look
  // for the stream at each delivery.
  m_feeds.offered = false;
  NewSession();
  EXPECT_FALSE(m_feeds.registered);
  EXPECT_EQ(Deliver(), "h264-none");
  m_feeds.offered = true;
  EXPECT_EQ(Deliver(), "h264-none");
  EXPECT_TRUE(m_feeds.registered);
  Push(1, true);
  EXPECT_EQ(Deliver(), "1");
  // A stream that lost the session takes it back.
  m_feeds.registered = false;
  EXPECT_EQ(Deliver(), "1");
  EXPECT_TRUE(m_feeds.registered);
}

}  // namespace
