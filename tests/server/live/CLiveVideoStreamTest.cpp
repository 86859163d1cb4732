// One camera's fan-out on a scripted live stream: registration, the stale stop, which frames
// go raw, which are decoded and who gets them.
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LiveFanOutFakes.h"
#include "TestKit.h"

using namespace fanout;

namespace {

// Waits until the streaming thread gave back every scripted frame, then stops it so that the
// deliveries can be read without a race.
void Drain(TestStream& s) {
  ASSERT_TRUE(s.script.WaitAllDiscarded());
  s.StartStopStreaming(0, 0);
}

}  // namespace

TEST(CLiveVideoStream, RegistrationCountsAndBurst) {
  TestStream s;
  RecordingConsumer http(0, 0), rtsp(1, 0), rtmp(0, 1), stranger(0, 0);
  struct Step {
    CRemoteSessionBase* session;
    int registering;
    int allFrames, pictures;
    unsigned long long advance;  // ms since the step before
    int burst;                   // afterwards
    long long pictureCount, allFramesCount;
    int consumers;
  } steps[] = {
      {&http, 1, 1, 1, 0, 1, 1, 1, 1},      // the first ever counts as a burst
      {&rtsp, 1, 1, 0, 900, 0, 1, 2, 2},    // 900 ms later: not
      {&rtmp, 1, 0, 0, 899, 1, 1, 2, 3},    // 899 ms later: yes
      {&rtmp, 0, 0, 0, 10, 1, 1, 2, 2},
      {&stranger, 0, 1, 1, 10, 1, 1, 2, 2},  // not registered: no counter moves
      {&http, 0, 1, 1, 10, 1, 0, 1, 1},
      {&http, 1, 1, 1, 5000, 0, 1, 2, 2},
  };
  for (const Step& st : steps) {
    s.now += st.advance;
    if (st.registering)
      s.RegisterSession(st.session, st.allFrames, st.pictures);
    else
      s.UnregisterSession(st.session, st.allFrames, st.pictures);
    SCOPED_TRACE(s.now.load());
    EXPECT_EQ(s.GetBurstFlag(), st.burst);
    EXPECT_EQ(s.GetPictureCount(), st.pictureCount);
    EXPECT_EQ(s.GetAllFramesCount(), st.allFramesCount);
    EXPECT_EQ(s.GetConsumerCount(), st.consumers);
    EXPECT_EQ(s.IsStreaming(), 1);
    EXPECT_EQ(s.GetStopTimer(), 0u);
  }
  EXPECT_EQ(s.IsRegistered(&rtsp), 1);
  EXPECT_EQ(s.IsRegistered(&rtmp), 0);
  s.StartStopStreaming(0, 0);
  EXPECT_EQ(s.script.initializeCalls.load(), 1);  // one connection served them all
  s.UnregisterSession(&http, 1, 1);
  s.UnregisterSession(&rtsp, 1, 0);
  EXPECT_EQ(s.GetStopTimer(), s.now.load());
}

TEST(CLiveVideoStream, StaleStreamStopsAfterTenSeconds) {
  TestStream s;
  RecordingConsumer c(0, 0), stranger(0, 0);
  // Unregistering a stranger from an idle stream only starts the timer.
  s.UnregisterSession(&stranger, 1, 1);
  EXPECT_EQ(s.GetStopTimer(), s.now.load());
  s.now += 20000;
  s.StopStaleStream();
  EXPECT_EQ(s.IsStreaming(), 0);

  s.RegisterSession(&c, 1, 1);
  s.UnregisterSession(&c, 1, 1);
  const unsigned long long left = s.now;
  EXPECT_EQ(s.GetStopTimer(), left);
  // A consumer coming back within the window finds the stream still connected.
  s.now = left + 10000;
  s.StopStaleStream();
  EXPECT_EQ(s.IsStreaming(), 1);
  s.RegisterSession(&c, 1, 1);
  EXPECT_EQ(s.GetStopTimer(), 0u);
  s.now += 60000;
  s.StopStaleStream();
  EXPECT_EQ(s.IsStreaming(), 1);

  s.UnregisterSession(&c, 1, 1);
  const unsigned long long left2 = s.now;
  s.now = left2 + 10000;
  s.StopStaleStream();
  EXPECT_EQ(s.IsStreaming(), 1);
  s.now = left2 + 10001;
  s.StopStaleStream();
  EXPECT_EQ(s.IsStreaming(), 0);
  EXPECT_EQ(s.GetStopTimer(), 0u);
  EXPECT_EQ(CLiveVideoStream::c_dwRunningStreams.load(), 0);
  EXPECT_EQ(s.script.initializeCalls.load(), 1);  // the connection was kept throughout

  // The clock's very first reading is 0: the timer runs all the same.
  s.RegisterSession(&c, 1, 1);
  s.now = 0;
  s.UnregisterSession(&c, 1, 1);
  EXPECT_NE(s.GetStopTimer(), 0u);
  s.now = 10002;
  s.StopStaleStream();
  EXPECT_EQ(s.IsStreaming(), 0);
}

TEST(CLiveVideoStream, WhatIsPassedRawAndWhatIsDecoded) {
  enum Kind { HTTP, RTSP, RTMP };
  struct Frame {
    eMediaType media;
    eFrameType kind;
  };
  const Frame P264{eMediaH264, eFramePredicted}, K264{eMediaH264, eFrameKey}, P265{eMediaH265, eFramePredicted},
      K265{eMediaH265, eFrameKey}, KMJ{eMediaAztech, eFrameIntra}, PMJ{eMediaAztech, eFramePredicted};
  struct Case {
    const char* name;
    std::vector<Kind> consumers;  // registered 5 s apart (no burst after the first)
    std::vector<Frame> frames;
    int decodes;
    std::vector<std::vector<int>> keysSeen;  // per consumer, the key argument of each delivery
    std::vector<std::vector<int>> decodedSeen;
    eMediaType streamType;
  } cases[] = {
      // An RTMP push alone: raw from the first key frame on, nothing decoded.
      {"rtmp-h264", {RTMP}, {P264, P264, K264, P264, P264}, 0, {{1, 0, 0}}, {{0, 0, 0}}, eMediaH264},
      // An HTTP push asks for all frames: every frame from the key frame on is decoded.
      {"http-h264", {HTTP}, {P264, K264, P264, P264}, 3, {{1, 0, 0}}, {{0, 0, 0}}, eMediaH264},
      // RTSP takes raw, HTTP takes pictures; both see the same frames.
      {"rtsp+http-h265", {RTSP, HTTP}, {P265, K265, P265}, 2, {{1, 0}, {1, 0}}, {{0, 0}, {0, 0}}, eMediaH265},
      // RTSP alone on H.264: raw only, no pictures to make.
      {"rtsp-h264", {RTSP}, {K264, P264, K264}, 0, {{1, 0, 1}}, {{0, 0, 0}}, eMediaH264},
      // Motion JPEG never goes raw: pictures for everyone, the RTSP session's flagged decoded.
      {"rtsp+http-mjpeg", {RTSP, HTTP}, {PMJ, KMJ, PMJ}, 2, {{1, 0}, {1, 0}}, {{1, 1}, {1, 1}}, eMediaAztech},
      // Its key frames are always decoded; an RTMP push takes the pictures.
      {"rtmp-mjpeg", {RTMP}, {KMJ, KMJ}, 2, {{1, 1}}, {{1, 1}}, eMediaAztech},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStream s;
    std::vector<std::unique_ptr<RecordingConsumer>> consumers;
    for (Kind k : c.consumers) {
      consumers.push_back(std::make_unique<RecordingConsumer>(k == RTSP, k == RTMP));
      s.RegisterSession(consumers.back().get(), k != RTMP, k == HTTP);
      s.now += 5000;
    }
    for (const Frame& f : c.frames) s.script.Push(MakeFrame(f.media, f.kind));
    Drain(s);
    EXPECT_EQ(s.decodes.load(), c.decodes);
    EXPECT_EQ(s.GetStreamType(), c.streamType);
    for (size_t i = 0; i < consumers.size(); ++i) {
      std::vector<int> keys, decoded;
      for (const Delivery& d : consumers[i]->Deliveries()) {
        keys.push_back(d.key);
        decoded.push_back(d.decoded);
      }
      EXPECT_EQ(keys, c.keysSeen[i]) << "consumer " << i;
      EXPECT_EQ(decoded, c.decodedSeen[i]) << "consumer " << i;
    }
    for (auto& consumer : consumers) s.UnregisterSession(consumer.get(), 0, 0);
  }
}

namespace {

// The times its frames came with.
class TimeConsumer : public CRemoteSessionBase {
 public:
  explicit TimeConsumer(int raw) : CRemoteSessionBase(0) { m_bRawFrame = raw; }
  void UpdateFrame(CMemBuf* frame, CDateTime* time, int, int) override {
    CMemBuf::DestroyInstance(frame);
    std::lock_guard<std::mutex> lock(m_lock);
    m_times.push_back(time ? *time : CDateTime());
  }
  std::vector<CDateTime> Times() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_times;
  }

 private:
  std::mutex m_lock;
  std::vector<CDateTime> m_times;
};

}  // namespace

TEST(CLiveVideoStream, FramesCarryTheRecordersTime) {
  TestStream s;
  TimeConsumer raw(1), pictures(0);
  s.RegisterSession(&raw, 1, 0);
  s.RegisterSession(&pictures, 1, 1);
  const CDateTime own(2021, 3, 4, 5, 6, 7, 89);
  CLiveFrame* key = MakeFrame(eMediaH264, eFrameKey);
  key->m_Time = own;
  CLiveFrame* next = MakeFrame(eMediaH264, eFramePredicted);
  next->m_Time = own;
  next->m_Time.SetMillisecond(129);
  CLiveFrame* untimed = MakeFrame(eMediaH264, eFramePredicted);  // no time of its own: the clock's
  const CDateTime before = CDateTime::GetCurrentTime();
  for (CLiveFrame* f : {key, next, untimed}) s.script.Push(f);
  Drain(s);
  const CDateTime after = CDateTime::GetCurrentTime();
  for (TimeConsumer* c : {&raw, &pictures}) {
    const std::vector<CDateTime> times = c->Times();
    ASSERT_EQ(times.size(), 3u);
    EXPECT_TRUE(times[0] == own);
    EXPECT_EQ(times[1].GetMillisecond(), 129);
    EXPECT_FALSE(times[2] < before);
    EXPECT_FALSE(after < times[2]);
  }
  s.UnregisterSession(&raw, 1, 0);
  s.UnregisterSession(&pictures, 1, 1);
}

TEST(CLiveVideoStream, DecodeChainBreaksAtASkippedFrame) {
  // A single RTSP session and a picture consumer without all frames (flags 0, 1), registered
  // far apart: no burst, so only key frames are decoded.
  TestStream s;
  RecordingConsumer pictures(0, 0);
  s.RegisterSession(&pictures, 0, 1);
  s.now += 5000;
  RecordingConsumer rtsp(1, 0);
  s.RegisterSession(&rtsp, 0, 0);
  for (eFrameType k : {eFrameKey, eFramePredicted, eFramePredicted, eFrameKey})
    s.script.Push(MakeFrame(eMediaH264, k));
  Drain(s);
  EXPECT_EQ(s.decodes.load(), 2);
  EXPECT_EQ(rtsp.Deliveries().size(), 4u);
  s.UnregisterSession(&pictures, 0, 1);
  s.UnregisterSession(&rtsp, 0, 0);
}

TEST(CLiveVideoStream, FramesTheFanOutDrops) {
  TestStream s;
  RecordingConsumer rtmp(0, 1), http(0, 0);
  s.RegisterSession(&rtmp, 0, 0);
  s.RegisterSession(&http, 1, 1);
  // Status records, empty records and records shorter than their header carry nothing.
  s.script.Push(MakeStatus(LIVEFRAME_NO_SIGNAL));
  s.script.Push(MakeFrame(eMediaH264, eFrameKey, 24, 0, 0));
  s.script.Push(MakeFrame(eMediaH264, eFrameKey, 24, 0, 1));
  s.script.Push(MakeFrame(eMediaH264, eFrameKey, 24, 0, 39));
  // The payload of a raw frame is exactly what followed the live-port header.
  s.script.Push(MakeFrame(eMediaH264, eFrameKey, 5, 7));
  Drain(s);
  // The RTMP push gets the raw frame and, as a consumer with the raw flag clear, the picture.
  std::vector<Delivery> raw = rtmp.Deliveries();
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[1].header.biWidth, 16);
  EXPECT_EQ(raw[0].bytes, (std::vector<unsigned char>{7, 8, 9, 10, 11}));
  tagBITMAPINFOHEADER expected{};
  expected.biSize = 5;  // the payload length; every other field zero
  EXPECT_EQ(memcmp(&raw[0].header, &expected, sizeof expected), 0);
  EXPECT_EQ(raw[0].key, 1);
  std::vector<Delivery> pictures = http.Deliveries();
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].header.biWidth, 16);
  EXPECT_EQ(pictures[0].size, 384u);
  EXPECT_EQ(s.decodes.load(), 1);
  s.UnregisterSession(&rtmp, 0, 0);
  s.UnregisterSession(&http, 1, 1);
}

TEST(CLiveVideoStream, AThrowingConsumerCostsTheOthersOnlyThatFrame) {
  testkit::JournalCapture journal;
  TestStream s;
  RecordingConsumer first(0, 1), second(0, 1);
  first.m_throw = true;
  s.RegisterSession(&first, 0, 0);
  s.RegisterSession(&second, 0, 0);
  s.script.Push(MakeFrame(eMediaH264, eFrameKey));
  s.script.Push(MakeFrame(eMediaH264, eFramePredicted));
  ASSERT_TRUE(s.script.WaitAllDiscarded());
  first.m_throw = false;
  s.script.Push(MakeFrame(eMediaH264, eFramePredicted));
  Drain(s);
  EXPECT_EQ(first.m_count.load(), 3);
  EXPECT_EQ(second.m_count.load(), 1);
  auto lines = journal.Matching("ORVEX Ignored Assert");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "DispatchRawFrames");
  s.UnregisterSession(&first, 0, 0);
  s.UnregisterSession(&second, 0, 0);
}

TEST(CLiveVideoStream, SubStreamAndChannelReachTheLivePort) {
  TestStream s(6);
  s.SetSubStreamFlag(1);
  RecordingConsumer c(0, 1);
  s.RegisterSession(&c, 0, 0);
  s.UnregisterSession(&c, 0, 0);
  s.StartStopStreaming(0, 0);
  EXPECT_EQ(s.script.initializedCamera.load(), 6);
  EXPECT_EQ(s.script.substream.load(), 1);
}

// Consumers that stamp frames on the camera's pace read its rate as each frame reaches them:
// the rate of that frame's record message, at most the rate the stream asks the live port for.
TEST(CLiveVideoStream, ConsumersKnowTheCamerasRateFromItsFirstFrame) {
  class RateConsumer : public CRemoteSessionBase {
   public:
    explicit RateConsumer(CLiveVideoStream& stream) : CRemoteSessionBase(0), m_stream(stream) { m_bRawFrame = 1; }
    void UpdateFrame(CMemBuf* frame, CDateTime*, int, int) override {
      rates.push_back(m_stream.GetFrameRate());
      CMemBuf::DestroyInstance(frame);
    }
    std::vector<float> rates;  // read once the stream has stopped

   private:
    CLiveVideoStream& m_stream;
  };
  TestStream s;
  RateConsumer consumer(s);
  s.RegisterSession(&consumer, 1, 0);
  const float announced[] = {10, 10, 60, 0, -5, std::numeric_limits<float>::quiet_NaN(), 0.25f, 15};
  const float expected[] = {10, 10, CLiveVideoStream::STREAM_FPS, 0, 0, 0, 0, 15};
  bool first = true;
  for (float rate : announced) {
    CLiveFrame* f = MakeFrame(eMediaH264, first ? eFrameKey : eFramePredicted);
    f->m_fFrameRate = rate;
    s.script.Push(f);
    first = false;
  }
  Drain(s);
  ASSERT_EQ(consumer.rates.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(consumer.rates[i], expected[i]) << i;
  s.UnregisterSession(&consumer, 1, 0);
}
