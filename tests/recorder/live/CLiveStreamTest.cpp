/*
 * Tests the live stream client end to end. First it checks the exact authentication, preamble and
 * request bytes the stream builds. Then it runs the stream against the live simulator, which logs
 * each connection as JSON lines that the tests search. Small helpers start the simulator with
 * clips and a log, connect a stream in stream mode at 25 fps, and pull frames by status,
 * discarding each frame they do not return. Later cases cover fault statuses, reconnects after
 * five seconds, reconnects caused by setters, stale-frame dropping, pacing against odd wire rates,
 * statistics, the connect hook and decoding of each codec.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CDecoder.h"
#include "SimPeers.h"
#include "TestKit.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "recorder/live/CLiveStream.h"
#include "recorder/wire/CSimpleSocket.h"

namespace {

// Lower-case hex, two digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff". This matches
// the form in which the simulator logs the bytes it received.
std::string Hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

using testkit::WaitUntil;

// The live simulator on a free port, with its log.
struct LiveSim {
  simpeers::Sim sim;
  testkit::TempDir dir;
  // Member order matters here: dir is declared before log, so the directory already exists when
  // the log path is built inside it.
  std::string log = dir / "live.jsonl";

  bool Start(std::vector<std::string> args) {
    // The clips and log arguments are appended after the caller's own arguments.
    args.insert(args.end(), {"--clips", testkit::BinaryPath("clips"), "--log", log});
    return sim.Start("tools/live_sim.py", args);
  }
  int Port() const { return sim.Port(); }
  std::vector<std::string> Lines(const std::vector<std::string>& texts) const { return simpeers::LogLines(log, texts); }
};

// The statuses of the next frames, each discarded again; -100 for a null frame.
std::vector<int> Statuses(CLiveStream& s, size_t n) {
  // Stops at the first null frame, so the result can be shorter than n, with -100 as its last
  // entry. A null frame is never passed to DiscardFrame.
  std::vector<int> out;
  while (out.size() < n) {
    CLiveFrame* f = s.GetFrame(nullptr, nullptr);
    out.push_back(f ? f->m_nStatus : -100);
    if (!f) break;
    s.DiscardFrame(f);
  }
  return out;
}

// The first frame of the given status within n frames.
CLiveFrame* FrameOfStatus(CLiveStream& s, int status, int n = 50) {
  // The matching frame is returned without being discarded, so the caller must pass it to
  // DiscardFrame. Returns null on a null frame or after n frames that do not match.
  for (int i = 0; i < n; ++i) {
    CLiveFrame* f = s.GetFrame(nullptr, nullptr);
    if (!f) return nullptr;
    if (f->m_nStatus == status) return f;
    s.DiscardFrame(f);
  }
  return nullptr;
}

void Connect(CLiveStream& s, int port, long camera = 0, long timeout = 8000, const char* user = nullptr,
             const char* password = nullptr, unsigned ip = 0, unsigned short forwardPort = 0) {
  // The last Initialize argument stays 0 here. The second WireBytes case shows that setting it to
  // 1 changes the request bytes.
  s.Initialize("127.0.0.1", port, timeout, camera, user, password, ip, forwardPort, 0);
  s.FrameMode(eLiveFrameModeStream);
  s.FPS(25);
}

}  // namespace

TEST(CLiveStream, WireBytes) {
  struct Case {
    std::function<void(CLiveStream&)> setup;
    const char* request;  // the 32 bytes after "[[0000000032]]"
  } cases[] = {
      {[](CLiveStream& s) {
         s.Initialize("h", 1, 1000, 5, nullptr, nullptr, 0, 0, 0);
         s.SubStream(1);
       },
       "1567010000000000010000000000000000000000000000000000000000000000"},
      {[](CLiveStream& s) {
         s.Initialize("h", 1, 1000, 5, nullptr, nullptr, 0, 0, 1);
         s.SubStream(1);
         s.FrameMode(eLiveFrameModeSnapshot);
         s.TransMB(1);
         s.FPS(30);
         s.Recording(1);
         s.BufferInMillis(300);
       },
       "69000201000000001e000000000000000100000000000000" "2c01000000000000"},
      {[](CLiveStream& s) {
         s.Initialize("h", 1, 1000, 2, nullptr, nullptr, 0, 0, 0);
         s.ReducedResolution(1);
         s.RRQuality(7);
         s.RRResolution(eReducedResolution0);
       },
       "0240010000000000010000000000000000000000610000800000000000000000"},
      {[](CLiveStream& s) {
         s.Initialize("h", 1, 1000, 2, nullptr, nullptr, 0, 0, 0);
         s.ReducedResolution(1);
         s.RRQuality(-3);
         s.RRResolution(eReducedResolution3);
         s.RRMPEG(1);
         s.OSDCameraName(1);
         s.OSDTimestamp(1);
         s.FPS(-1);
       },
       "02400100000000" "00ffffffffffffffff00000000" "070700800000000000000000"},
  };
  // A fresh stream for each case, so settings from one case never carry into the next.
  for (const auto& c : cases) {
    CLiveStream s;
    c.setup(s);
    unsigned char request[CLiveStream::REQUEST_LENGTH];
    s.BuildRequest(request);
    EXPECT_EQ(std::string((char*)request, 14), "[[0000000032]]");
    EXPECT_EQ(Hex(request + 14, 32), c.request);
  }

  CLiveStream s;
  const std::string longName(50, 'u');
  // A 50-character user, camera 123456, forward address 0x0A010203 and port 8080. The checks below
  // find each of them at its offset in the 96-byte block.
  s.Initialize("h", 1, 1000, 123456, longName.c_str(), "pw", 0x0A010203, 8080, 0);
  unsigned char auth[CLiveStream::AUTHENTICATION_LENGTH];
  s.BuildAuthentication(auth);
  EXPECT_EQ(std::string((char*)auth, 26), "[[0000000096]][AUTHENTICA]");
  EXPECT_EQ(std::string((char*)auth + 26), std::string(39, 'u'));  // cut to 39, NUL kept
  EXPECT_EQ(std::string((char*)auth + 66), "pw");
  EXPECT_EQ(std::string((char*)auth + 106, 4), "1234");  // the four digits within their field
  unsigned char preamble[CLiveStream::PREAMBLE_LENGTH];
  s.BuildPreamble(preamble);
  EXPECT_EQ(Hex(preamble, 14), "0202030201" "0a901f000000000303");
  // Re-initialising with camera 7 and an empty user shows that a short camera number is
  // zero-padded to four digits.
  s.Initialize("h", 1, 1000, 7, "", nullptr, 0, 0, 0);
  s.BuildAuthentication(auth);
  EXPECT_EQ(std::string((char*)auth + 106, 4), "0007");
}

TEST(CLiveStream, AuthenticatesForwardsAndStreams) {
  LiveSim sim;
  // The simulator serves H.264 on channel 3 and requires these credentials. The --motion flag is
  // what gives the frame the m_pMB array checked below.
  ASSERT_TRUE(sim.Start({"--channel", "3=h264", "--user", "admin:secret", "--motion"}));
  CLiveStream s;
  Connect(s, sim.Port(), 3, 8000, "admin", "secret", 0x0A010203, 8080);
  s.StartStreaming();
  CLiveFrame* f = FrameOfStatus(s, LIVEFRAME_OK);
  ASSERT_NE(f, nullptr);
  EXPECT_GT(f->m_nLength, 40);
  EXPECT_EQ(std::string((char*)f->m_pData + 16, 3), "264");
  EXPECT_TRUE(f->IsKey());
  EXPECT_EQ(f->m_dwComputedChecksum, f->m_dwChecksum);
  EXPECT_FLOAT_EQ(f->m_fFrameRate, 25.0f);
  EXPECT_GT(f->m_Time.m_dt, 40000.0);
  ASSERT_NE(f->m_pMB, nullptr);
  EXPECT_EQ(f->m_pMB[2], 2);
  EXPECT_TRUE(s.HasReceivedValidFrame());
  // Connect type 1 while streaming; after StopStreaming it reads 0.
  EXPECT_EQ(s.GetCurrConnectType(), 1);
  s.DiscardFrame(f);

  // The simulator logs the order in which the blocks arrived. Exactly one such line means a single
  // connection that sent auth, then preamble, then request.
  const auto lines = sim.Lines({"\"order\": [\"auth\", \"preamble\", \"request\"]"});
  ASSERT_EQ(lines.size(), 1u);
  unsigned char auth[CLiveStream::AUTHENTICATION_LENGTH], preamble[CLiveStream::PREAMBLE_LENGTH],
      request[CLiveStream::REQUEST_LENGTH];
  s.BuildAuthentication(auth);
  s.BuildPreamble(preamble);
  s.BuildRequest(request);
  // Rebuilt now, each block must appear as hex in that log line, which proves the stream sent
  // exactly what it builds.
  EXPECT_NE(lines[0].find(Hex(auth, sizeof auth)), std::string::npos);
  EXPECT_NE(lines[0].find(Hex(preamble, sizeof preamble)), std::string::npos);
  EXPECT_NE(lines[0].find(Hex(request, sizeof request)), std::string::npos);
  EXPECT_NE(lines[0].find("\"camera\": 3"), std::string::npos);
  s.StopStreaming();
  // Once streaming has stopped, GetFrame returns null.
  EXPECT_EQ(s.GetFrame(nullptr, nullptr), nullptr);
  EXPECT_EQ(s.GetCurrConnectType(), 0);
}

// The status tags and broken records that come back at once, each on its own stream.
TEST(CLiveStream, TagTable) {
  // The "after" field is the number of good frames sent before the fault: "1" puts one OK status
  // ahead of the fault's status.
  const struct {
    const char* fault;
    const char* after;
    std::vector<int> statuses;
  } cases[] = {
      {"no_signal", "0", {LIVEFRAME_NO_SIGNAL, LIVEFRAME_OK}},
      {"blank", "0", {LIVEFRAME_BLANK, LIVEFRAME_OK}},
      {"unknown_tag", "0", {LIVEFRAME_UNKNOWN_TAG}},
      {"no_stream", "0", {LIVEFRAME_NO_STREAM}},
      {"length_0", "0", {LIVEFRAME_BAD_LENGTH}},
      {"length_39", "1", {LIVEFRAME_OK, LIVEFRAME_BAD_LENGTH}},
      {"length_huge", "1", {LIVEFRAME_OK, LIVEFRAME_BAD_LENGTH}},
      {"bad_checksum", "1", {LIVEFRAME_OK, LIVEFRAME_BAD_CHECKSUM, LIVEFRAME_OK}},
      {"unchecked_checksum", "1", {LIVEFRAME_OK, LIVEFRAME_OK}},
      {"close_before_frame", "0", {LIVEFRAME_CLOSED_EARLY}},
      {"reject_auth", "0", {LIVEFRAME_CONNECT_FAILED}},
  };
  // Each case gets its own simulator and stream, so one fault's disconnect cannot reach the next
  // case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    LiveSim sim;
    ASSERT_TRUE(sim.Start({"--fault", c.fault, "--after", c.after}));
    CLiveStream s;
    // Only reject_auth passes a user, which gives the simulator credentials to refuse.
    Connect(s, sim.Port(), 0, 8000, std::string(c.fault) == "reject_auth" ? "u" : nullptr);
    s.StartStreaming();
    EXPECT_EQ(Statuses(s, c.statuses.size()), c.statuses);
    s.StopStreaming();
  }

  // A heartbeat alone brings no frame: the consumer's wait runs out.
  LiveSim beats;
  ASSERT_TRUE(beats.Start({"--fault", "heartbeat_only"}));
  CLiveStream s;
  // A 1500 ms timeout keeps the failed wait short.
  Connect(s, beats.Port(), 0, 1500);
  s.StartStreaming();
  EXPECT_EQ(s.GetFrame(nullptr, nullptr), nullptr);
  EXPECT_FALSE(s.HasReceivedValidFrame());
}

// Everything that waits the 5 s before a reconnect, side by side.
TEST(CLiveStream, ReconnectsAfterFiveSeconds) {
  const struct {
    const char* fault;
    int status;  // the status frame before the reconnect; 0 for none
  } cases[] = {{"no_stream", LIVEFRAME_NO_STREAM},
               {"stop", 0},
               {"close_mid_frame", 0},
               {"unknown_tag", LIVEFRAME_UNKNOWN_TAG}};
  // unique_ptr keeps each simulator and stream at a fixed address while the vectors grow, because
  // the reader threads reach them by index.
  std::vector<std::unique_ptr<LiveSim>> sims;
  std::vector<std::unique_ptr<CLiveStream>> streams;
  for (const auto& c : cases) {
    sims.push_back(std::make_unique<LiveSim>());
    // Each fault is used once and then "none", so the second connection streams normally.
    ASSERT_TRUE(sims.back()->Start({"--fault", c.fault, "--fault", "none"}));
    streams.push_back(std::make_unique<CLiveStream>());
    // The 9000 ms timeout is longer than the five-second reconnect delay.
    Connect(*streams.back(), sims.back()->Port(), 0, 9000);
    streams.back()->StartStreaming();
  }
  std::vector<std::thread> readers;
  std::vector<std::vector<int>> seen(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // One reader per stream, all running together, so the four five-second waits overlap instead
    // of adding up.
    readers.emplace_back([&, i] {
      CLiveFrame* f = FrameOfStatus(*streams[i], LIVEFRAME_OK);
      seen[i].push_back(f ? 1 : 0);
      if (f) streams[i]->DiscardFrame(f);
    });
  }
  for (auto& t : readers) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].fault);
    EXPECT_EQ(seen[i], std::vector<int>{1});
    // Exactly one line showing connection 2 means exactly one reconnect.
    EXPECT_EQ(sims[i]->Lines({"\"connection\": 2"}).size(), 1u);
  }
}

TEST(CLiveStream, SetterReconnectsWithTheNewRequest) {
  LiveSim sim;
  ASSERT_TRUE(sim.Start({}));
  CLiveStream s;
  Connect(s, sim.Port());
  s.StartStreaming();
  CLiveFrame* f = FrameOfStatus(s, LIVEFRAME_OK);
  ASSERT_NE(f, nullptr);
  s.DiscardFrame(f);
  s.Recording(1);  // stored, no reconnect
  s.FPS(7);
  // The new frame rate changes the request, so the stream reconnects. This waits up to 10 s for
  // the second connection to appear in the log.
  ASSERT_TRUE(WaitUntil([&] { return sim.Lines({"\"connection\": 2"}).size() == 1; }, 10000));
  // The second connection carries both the recording flag stored earlier and the new rate.
  const auto lines = sim.Lines({"\"connection\": 2", "\"fps\": 7", "\"recording\": 1"});
  EXPECT_EQ(lines.size(), 1u);
  // No third connection, so Recording caused no reconnect of its own.
  EXPECT_TRUE(sim.Lines({"\"connection\": 3"}).empty());
  s.FPS(7);  // unchanged: no reconnect
  // Taking one more OK frame leaves time for any unwanted reconnect to show in the log before the
  // final check.
  f = FrameOfStatus(s, LIVEFRAME_OK);
  ASSERT_NE(f, nullptr);
  s.DiscardFrame(f);
  EXPECT_TRUE(sim.Lines({"\"connection\": 3"}).empty());
}

TEST(CLiveStream, StaleFramesAreDroppedAndCounted) {
  LiveSim sim;
  ASSERT_TRUE(sim.Start({}));
  CLiveStream s;
  Connect(s, sim.Port());
  s.StartStreaming();
  // Nobody reads: with no buffer the queue is stale once it spans 500 ms or holds 26 frames.
  ASSERT_TRUE(WaitUntil([&] { return s.GetLostFrames(0) > 0; }, 10000));
  // A single drop never exceeds 25 frames, since 26 queued frames already make the queue stale.
  EXPECT_LE(s.GetLostFrames(0), 25);
  // An argument of 1 returns the count and resets it, which is why the next read with 0 returns
  // zero.
  EXPECT_GT(s.GetLostFrames(1), 0);
  EXPECT_EQ(s.GetLostFrames(0), 0);
}

TEST(CLiveStream, PacingSurvivesAnyWireFrameRate) {
  // Non-finite, zero, negative and tiny frame rates. With an 80 ms buffer, six OK frames must
  // still arrive within 5 s.
  for (const char* rate : {"nan", "0", "-25", "1e-30", "inf"}) {
    SCOPED_TRACE(rate);
    LiveSim sim;
    ASSERT_TRUE(sim.Start({"--rate", rate}));
    CLiveStream s;
    Connect(s, sim.Port());
    s.BufferInMillis(80);
    s.StartStreaming();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) {
      CLiveFrame* f = FrameOfStatus(s, LIVEFRAME_OK);
      ASSERT_NE(f, nullptr);
      s.DiscardFrame(f);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST(CLiveStream, StatisticsWhileTheEventIsSet) {
  LiveSim sim;
  ASSERT_TRUE(sim.Start({}));
  CLiveStream s;
  Connect(s, sim.Port());
  tagLiveStatistics st{};
  // Before the event exists, no statistics are returned.
  EXPECT_FALSE(s.GetStatistics(&st));
  HANDLE on = CreateEvent(nullptr, TRUE, FALSE, "LiveStreamStatistics");  // the stream's own, by name
  SetEvent(on);
  s.StartStreaming();
  for (int i = 0; i < 12; ++i) {
    CLiveFrame* f = FrameOfStatus(s, LIVEFRAME_OK);
    ASSERT_NE(f, nullptr);
    s.DiscardFrame(f);
  }
  ASSERT_TRUE(s.GetStatistics(&st));
  EXPECT_GT(st.recvMean, 10.0);
  EXPECT_LT(st.recvMean, 200.0);
  EXPECT_GE(st.recvMax, st.recvMin);
  EXPECT_GT(st.bitRate, 0u);
  ResetEvent(on);
  // Resetting the event turns statistics off again at once.
  EXPECT_FALSE(s.GetStatistics(&st));
  CloseHandle(on);
}

TEST(CLiveStream, ConnectFailureDeliversStatusAndHookReplacesConnect) {
  CLiveStream s;
  // Nobody listens on this free port, so the connect fails and a single CONNECT_FAILED status
  // frame comes back.
  const int port = testkit::FreeLoopbackPort();
  s.Initialize("127.0.0.1", port, 3000, 0, nullptr, nullptr, 0, 0, 0);
  s.StartStreaming();
  EXPECT_EQ(Statuses(s, 1), std::vector<int>{LIVEFRAME_CONNECT_FAILED});
  s.StopStreaming();

  LiveSim sim;
  ASSERT_TRUE(sim.Start({}));
  struct Ctx {
    int port;
    int calls = 0;
  } ctx{sim.Port()};
  // Once the hook is set, the stream calls it to connect. The hook reaches the simulator even
  // though Initialize still names the dead port.
  s.SetConnectCallback(&ctx, [](void* c, void*, CSimpleSocket* socket, const char*, long) -> int {
    auto* x = static_cast<Ctx*>(c);
    ++x->calls;
    return socket->Connect("127.0.0.1", (unsigned)x->port);
  });
  s.StartStreaming();
  CLiveFrame* f = FrameOfStatus(s, LIVEFRAME_OK);
  ASSERT_NE(f, nullptr);
  s.DiscardFrame(f);
  s.StopStreaming();
  // At least one call, because reconnects may call the hook again.
  EXPECT_GE(ctx.calls, 1);
}

// What the live port streams decodes: every codec's frames arrive whole, key frame first.
TEST(CLiveStream, StreamedFramesOfEveryCodecDecode) {
  LiveSim sim;
  ASSERT_TRUE(sim.Start({"--channel", "0=h264", "--channel", "1=h265", "--channel", "2=mjpeg"}));
  for (long camera : {0L, 1L, 2L}) {
    SCOPED_TRACE(camera);
    CLiveStream s;
    Connect(s, sim.Port(), camera);
    s.StartStreaming();
    // A fresh decoder for each camera, so each codec is decoded from its own key frame.
    CDecoder decoder;
    int pictures = 0;
    for (int i = 0; i < 5; ++i) {
      CLiveFrame* f = FrameOfStatus(s, LIVEFRAME_OK);
      ASSERT_NE(f, nullptr);
      if (i == 0) {
        EXPECT_TRUE(f->IsKey());
      }
      // A true result means a picture is ready; all five frames must give a 320x240 YUV 4:2:0
      // picture.
      if (decoder.Decode(f->m_pData, (long)f->m_nLength, nullptr, 0)) {
        tagBITMAPINFOHEADER* h = nullptr;
        ASSERT_NE(decoder.GetFrame(h, eFrameFormatYUV420), nullptr);
        EXPECT_EQ(h->biWidth, 320);
        EXPECT_EQ(h->biHeight, 240);
        ++pictures;
      }
      s.DiscardFrame(f);
    }
    EXPECT_EQ(pictures, 5);
  }
}
