#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RecordingSink.h"
#include "ServerProcess.h"
#include "TestKit.h"
#include "compat/system/CMemBuf.h"
#include "compat/time/CDateTime.h"
#include "server/live/ILiveFeedSource.h"
#include "server/rtsp/CRemoteSessionRTSP.h"
#include "server/rtsp/H264_NO_VIDEO.h"
#include "server/rtsp/H265_NO_VIDEO.h"

namespace {

using Bytes = std::vector<unsigned char>;

int g_feedTag;
CLiveVideoStream* const kFeed = reinterpret_cast<CLiveVideoStream*>(&g_feedTag);

// One camera whose codec the test sets frame by frame.
class FakeFeeds : public ILiveFeedSource {
 public:
  CLiveVideoStream* GetLiveFeed(CLiveVideoStreamManager*, long) override { return offered ? kFeed : nullptr; }
  int GetStreamType(CLiveVideoStream*) override { return type; }
  void RegisterSession(CLiveVideoStream*, CRemoteSessionBase*, int, int) override { ++registrations, registered = true; }
  void UnregisterSession(CLiveVideoStream*, CRemoteSessionBase*, int, int) override { registered = false; }
  int IsRegistered(CLiveVideoStream*, CRemoteSessionBase*) override { return registered; }
  int IsSubStreamEnabled(long) override { return 0; }
  int type = 8;
  bool offered = true;
  bool registered = false;
  int registrations = 0;
};

ULONGLONG g_now = 0;
ULONGLONG TestClock() { return g_now; }

const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F}, kPps = {0, 0, 0, 1, 0x68, 0xCE};

class CRemoteSessionRTSPTest : public testing::Test {
 protected:
  void SetUp() override {
    SetLiveFeedSource(&m_feeds);
    g_now = 1000;
    NewSession();
  }
  void TearDown() override {
    m_session.reset();
    SetLiveFeedSource(nullptr);
  }
  void NewSession() {
    m_session.reset();
    m_sink = std::make_unique<RecordingSink>();
    m_session = std::make_unique<CRemoteSessionRTSP>(0, nullptr, nullptr, 0);
    m_session->SetClock(TestClock);
  }

  // A raw frame carrying its number: a start code, a slice header byte and the number,
  // optionally behind the parameter sets.
  static Bytes Frame(int id, bool key, bool sets = false) {
    Bytes b;
    if (sets) {
      b.insert(b.end(), kSps.begin(), kSps.end());
      b.insert(b.end(), kPps.begin(), kPps.end());
    }
    Bytes slice = {0, 0, 0, 1, static_cast<unsigned char>(key ? 0x65 : 0x41), static_cast<unsigned char>(id >> 8),
                   static_cast<unsigned char>(id)};
    b.insert(b.end(), slice.begin(), slice.end());
    return b;
  }
  // Hands the frame over as the live stream does; returns where its bytes are.
  const unsigned char* PushBytes(const Bytes& b, bool key, int decoded = 0, tagBITMAPINFOHEADER* header = nullptr) {
    CMemBuf* frame = nullptr;
    CMemBuf::GetInstance(frame, static_cast<unsigned>(b.size()), nullptr);
    frame->SetBuffer(const_cast<unsigned char*>(b.data()), static_cast<unsigned>(b.size()));
    tagBITMAPINFOHEADER raw{};
    raw.biSize = static_cast<DWORD>(b.size());
    frame->SetBih(header ? header : &raw);
    const unsigned char* at = frame->GetBuffer();
    CDateTime now = CDateTime::GetCurrentTime();
    m_session->UpdateFrame(frame, &now, decoded, key);
    return at;
  }
  void Push(int id, bool key, bool sets = false) { PushBytes(Frame(id, key, sets), key); }
  // What the sink got since the last call: frame numbers, "h264-none" or "h265-none", '|'
  // between pushes.
  std::string Pushes() {
    std::string out;
    for (const Pushed& p : m_sink->Take()) {
      std::string one;
      if (p.bytes == Bytes(H264_NO_VIDEO, H264_NO_VIDEO + H264_NO_VIDEO_SIZE)) {
        one = "h264-none";
      } else if (p.bytes == Bytes(H265_NO_VIDEO, H265_NO_VIDEO + H265_NO_VIDEO_SIZE)) {
        one = "h265-none";
      } else if (p.bytes.size() >= 7) {
        size_t n = p.bytes.size();
        one = std::to_string(p.bytes[n - 2] << 8 | p.bytes[n - 1]);
        if (n > 7) one = "sets+" + one;
      }
      out += (out.empty() ? "" : "|") + one;
    }
    return out;
  }

  FakeFeeds m_feeds;
  std::unique_ptr<RecordingSink> m_sink;
  std::unique_ptr<CRemoteSessionRTSP> m_session;
};

TEST_F(CRemoteSessionRTSPTest, EachFramePushedOnceWithoutCopyFromAKeyFrameOn) {
  m_session->Attach(m_sink.get());
  EXPECT_TRUE(m_feeds.registered);
  Push(1, false);
  Bytes key = Frame(2, true, true);
  const unsigned char* where = PushBytes(key, true);
  Push(3, false);
  Push(4, false);
  auto pushed = m_sink->Take();
  ASSERT_EQ(pushed.size(), 3u);
  // The frame's own buffer goes to the media, one access unit per push.
  EXPECT_EQ(pushed[0].data, where);
  EXPECT_EQ(pushed[0].bytes, key);
  EXPECT_TRUE(pushed[0].key);
  EXPECT_FALSE(pushed[1].key);

  // A backlogged media loses frames: it resumes at the next key frame, never in between.
  m_sink->backlogged = true;
  Push(5, false);
  m_sink->backlogged = false;
  Push(6, false);
  Push(7, true);
  Push(8, false);
  EXPECT_EQ(Pushes(), "7|8");

  // A detached media gets nothing more; the session has left the camera.
  EXPECT_EQ(m_session->Detach(m_sink.get()), 1);
  EXPECT_FALSE(m_feeds.registered);
  Push(9, true);
  EXPECT_EQ(Pushes(), "");
}

TEST_F(CRemoteSessionRTSPTest, ANewMediaStartsWithTheKeptKeyFrameOrTheFiller) {
  const struct {
    int type;
    std::vector<std::pair<int, bool>> frames;  // before the media, number and key flag
    ULONGLONG later;                           // ms after the last frame
    std::string primed;                        // at once
    std::string waited;                        // after kFirstKeyWaitMs without a key frame
  } cases[] = {
      {8, {{1, true}, {2, false}}, 4999, "1", ""},
      {12, {{1, true}}, 4999, "1", ""},
      // No key frame yet, or only one older than the camera's silence: the camera's next one
      // is awaited (the media gets nothing meanwhile), then the no-video picture.
      {8, {}, 0, "", "h264-none"},
      {8, {{1, false}}, 0, "", "h264-none"},
      {8, {{1, true}, {2, false}}, 5000, "", "h264-none"},
      {12, {}, 0, "", "h265-none"},
      {12, {{1, true}}, 5000, "", "h265-none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.primed + c.waited + " " + std::to_string(c.type));
    m_feeds.type = c.type;
    NewSession();
    m_session->StartStopSession(1);
    for (auto [id, key] : c.frames) Push(id, key);
    g_now += c.later;
    EXPECT_EQ(m_session->GetStreamType(), c.type);
    m_session->Attach(m_sink.get());
    m_session->Prime(m_sink.get());
    m_session->Prime(m_sink.get());  // once only
    EXPECT_EQ(Pushes(), c.primed);
    if (c.primed.empty()) {
      g_now += CRemoteSessionRTSP::kFirstKeyWaitMs - 1;
      m_session->Tick();
      EXPECT_EQ(Pushes(), "");
      g_now += 1;
      m_session->Tick();
      EXPECT_EQ(Pushes(), c.waited);
    }
    // The stand-in is no picture of the live sequence: the live frames go on at a key frame.
    Push(10, false);
    Push(11, true);
    EXPECT_EQ(Pushes(), "11");
    // A media that got nothing for a second gets the stand-in again.
    g_now += CRemoteSessionRTSP::kFillerEveryMs - 1;
    m_session->Tick();
    EXPECT_EQ(Pushes(), "");
    g_now += 1;
    m_session->Tick();
    EXPECT_EQ(Pushes(), "11");
    g_now = 1000;
  }
}

TEST_F(CRemoteSessionRTSPTest, TheKeptKeyFrameCarriesTheCamerasParameterSets) {
  // Sets sent with one key frame, or in a frame of their own, go in front of a later key
  // frame that has none.
  const Bytes setsAlone = [] {
    Bytes b = kSps;
    b.insert(b.end(), kPps.begin(), kPps.end());
    return b;
  }();
  const struct {
    std::vector<std::pair<Bytes, bool>> frames;  // bytes, key
    std::string primed;
  } cases[] = {
      {{{Frame(1, true, true), true}}, "sets+1"},
      {{{Frame(1, true, true), true}, {Frame(2, false), false}, {Frame(3, true), true}}, "sets+3"},
      {{{setsAlone, false}, {Frame(4, true), true}}, "sets+4"},
      {{{Frame(5, true), true}}, "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.primed);
    NewSession();
    m_session->StartStopSession(1);
    for (const auto& [bytes, key] : c.frames) PushBytes(bytes, key);
    m_session->Attach(m_sink.get());
    m_session->Prime(m_sink.get());
    auto pushed = m_sink->Take();
    ASSERT_EQ(pushed.size(), 1u);
    std::string got = std::to_string(pushed[0].bytes.back());
    if (pushed[0].bytes.size() > 7) {
      EXPECT_TRUE(std::equal(setsAlone.begin(), setsAlone.end(), pushed[0].bytes.begin()));
      got = "sets+" + got;
    }
    EXPECT_EQ(got, c.primed);
  }
}

TEST_F(CRemoteSessionRTSPTest, CodecIsDecidedFrameByFrame) {
  m_session->Attach(m_sink.get());
  // Before the camera's first key frame its codec is not known: nothing goes out.
  m_feeds.type = 0;
  Push(1, false);
  Push(2, true);
  EXPECT_EQ(Pushes(), "");
  m_feeds.type = 7;
  Push(3, true);
  // The media is offered H.264 as the camera sends it; H.265 frames no longer fit.
  EXPECT_EQ(m_session->GetStreamType(), 7);
  m_feeds.type = 12;
  Push(4, true);
  m_feeds.type = 9;
  Push(5, false);
  EXPECT_EQ(Pushes(), "3|5");

  // A camera of another codec is offered as H.264, re-encoded.
  m_feeds.type = 3;
  NewSession();
  m_session->Attach(m_sink.get());
  EXPECT_EQ(m_session->GetStreamType(), 8);
  Push(6, true);
  EXPECT_EQ(Pushes(), "");
}

TEST_F(CRemoteSessionRTSPTest, DecodedPicturesAreEncodedAgainAtEachSize) {
  m_feeds.type = 3;
  m_session->Attach(m_sink.get());
  testkit::TempDir dir;
  std::string stream;
  const int sizes[][2] = {{64, 48}, {64, 48}, {128, 96}, {128, 96}, {64, 48}};
  for (auto [w, h] : sizes) {
    Bytes picture(static_cast<size_t>(w) * h * 3 / 2, 100);
    tagBITMAPINFOHEADER bih{};
    bih.biSize = 40;
    bih.biWidth = w;
    bih.biHeight = h;
    bih.biSizeImage = static_cast<DWORD>(picture.size());
    PushBytes(picture, true, 1, &bih);
    // The encoder works on a thread of its own.
    ASSERT_TRUE(testkit::WaitUntil([&] { return m_sink->Count() == 1; }, 10000));
    for (const Pushed& p : m_sink->Take()) stream.append(p.bytes.begin(), p.bytes.end());
  }
  EXPECT_EQ(m_session->GetStreamType(), 8);
  std::string file = testkit::WriteFile(dir / "out.h264", stream);
  auto r = testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries", "frame=width", "-of", "default=nw=1", file});
  EXPECT_EQ(r.output, "width=64\nwidth=64\nwidth=128\nwidth=128\nwidth=64\n");
}

TEST_F(CRemoteSessionRTSPTest, AClientThatStartsPlayingGetsAReEncodedKeyFrameNext) {
  m_feeds.type = 3;
  m_session->Attach(m_sink.get());
  std::string keys;
  auto encode = [&](int value) {
    Bytes picture(64 * 48 * 3 / 2, static_cast<unsigned char>(value));
    tagBITMAPINFOHEADER bih{};
    bih.biSize = 40;
    bih.biWidth = 64;
    bih.biHeight = 48;
    bih.biSizeImage = static_cast<DWORD>(picture.size());
    PushBytes(picture, true, 1, &bih);
    ASSERT_TRUE(testkit::WaitUntil([&] { return m_sink->Count() == 1; }, 10000));
    for (const Pushed& p : m_sink->Take()) keys += p.key ? 'K' : 'd';
  };
  for (int i = 0; i < 3; ++i) encode(60 + i);
  m_session->RequestKeyFrame();
  for (int i = 0; i < 2; ++i) encode(70 + i);
  EXPECT_EQ(keys, "KddKd");
}

TEST_F(CRemoteSessionRTSPTest, EachMediaMeasuresTheCamerasIntervalAnew) {
  m_session->Attach(m_sink.get());
  int id = 0;
  // Frames as they come (the interval is measured on the steady clock, over a second).
  ASSERT_TRUE(testkit::WaitUntil([&] {
    Push(++id, id % 25 == 1);
    return m_session->GetFrameIntervalNs() != 0;
  }, 10000));
  m_session->Detach(m_sink.get());
  // A later media must not build its timestamps on what the camera did before it.
  RecordingSink next;
  m_session->Attach(&next);
  EXPECT_EQ(m_session->GetFrameIntervalNs(), 0u);
  m_session->Detach(&next);
}

TEST_F(CRemoteSessionRTSPTest, AMediaWhoseCameraHadNoLiveStreamFindsItLater) {
  m_feeds.offered = false;
  m_session->Attach(m_sink.get());
  m_session->Prime(m_sink.get());
  EXPECT_FALSE(m_feeds.registered);
  EXPECT_EQ(Pushes(), "h264-none");
  m_feeds.offered = true;
  m_session->Tick();
  EXPECT_TRUE(m_feeds.registered);
  Push(1, true);
  EXPECT_EQ(Pushes(), "1");
  // A live stream that lost the session takes it back.
  m_feeds.registered = false;
  m_session->Tick();
  EXPECT_TRUE(m_feeds.registered);
}

}  // namespace
