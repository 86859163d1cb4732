/*
 * Checks that RTMP push sessions start, stop and are reaped across threads without a double
 * teardown or a blocked camera. The fixture swaps the connect, send and clock functions of the
 * RtmpAdapter singleton for fakes and restores them afterwards. Only connections to g_realPort
 * reach the library's real connect. CountingFeeds stands in as the live feed source and counts
 * registrations, so zero at the end means each started push unregistered once. Shared globals let
 * a test hold FakeSend or make it fail, to stall a send or force a reconnect.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <librtmp/rtmp.h>

#include "SilentPeer.h"
#include "TestKit.h"
#include "compat/system/CMemBuf.h"
#include "server/rtmp/CRtmpSession.h"
#include "server/live/ILiveFeedSource.h"
#include "server/rtmp/RtmpAdapter.h"
#include "server/rtmp/RtmpSessionManager.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Its address is used only as a feed pointer value handed to the sessions.
int g_feedTag;
CLiveVideoStream* const kFeed = reinterpret_cast<CLiveVideoStream*>(&g_feedTag);

class CountingFeeds : public ILiveFeedSource {
 public:
  CLiveVideoStream* GetLiveFeed(CLiveVideoStreamManager*, long) override { return kFeed; }
  int GetStreamType(CLiveVideoStream*) override { return type; }
  // Register adds one and unregister takes one, so any imbalance shows as a non-zero count.
  void RegisterSession(CLiveVideoStream*, CRemoteSessionBase*, int, int) override { ++registered; }
  void UnregisterSession(CLiveVideoStream*, CRemoteSessionBase*, int, int) override { --registered; }
  int IsRegistered(CLiveVideoStream*, CRemoteSessionBase*) override { return 0; }
  std::atomic<int> registered{0};
  std::atomic<int> type{8};  // eMediaType; 0 until the camera's first key frame
};

// An RTMP server that accepts everything and whose sends can be held up.
std::mutex g_lock;
// g_holdSends and g_sendsWaiting are read and changed only under g_lock; g_changed wakes both the
// test and the held sends.
std::condition_variable g_changed;
bool g_holdSends = false;
int g_sendsWaiting = 0;
// Connections to this port go to the real library (and its blocking handshake).
std::atomic<int> g_realPort{0};
std::atomic<bool> g_failSends{false};
std::atomic<uint32_t> g_now{1000};
// Any other port connects at once without the library.
int FakeConnect(RTMP* r, RTMPPacket* p) { return r->Link.port == g_realPort ? ::RTMP_Connect(r, p) : 1; }
int FakeConnectStream(RTMP*, int) { return 1; }
int FakeIsConnected(RTMP*) { return 1; }
uint32_t FakeTime() { return g_now; }
// A failing send returns at once. Otherwise it counts itself as waiting and blocks while
// g_holdSends is set, for at most 10 seconds, so a test that never releases it cannot hang.
int FakeSend(RTMP*, RTMPPacket*, int) {
  if (g_failSends) return 0;
  std::unique_lock<std::mutex> lock(g_lock);
  ++g_sendsWaiting;
  g_changed.notify_all();
  g_changed.wait_for(lock, std::chrono::seconds(10), [] { return !g_holdSends; });
  --g_sendsWaiting;
  return 1;
}

class RtmpPushConcurrency : public testing::Test {
 protected:
  void SetUp() override {
    // Writing to a peer that has closed would otherwise raise SIGPIPE and end the process.
    signal(SIGPIPE, SIG_IGN);
    SetLiveFeedSource(&m_feeds);
    RtmpAdapter* a = RtmpAdapter::GetInstance();
    // The copy is kept so TearDown can put the real function pointers back.
    m_saved = *a;
    a->m_pfnConnect = FakeConnect;
    a->m_pfnConnectStream = FakeConnectStream;
    a->m_pfnIsConnected = FakeIsConnected;
    a->m_pfnSendPacket = FakeSend;
    a->m_pfnGetTime = FakeTime;
  }
  void TearDown() override {
    // Reset so the next test starts with real-port routing off, sends working and the clock at
    // 1000.
    g_realPort = 0;
    g_failSends = false;
    g_now = 1000;
    *RtmpAdapter::GetInstance() = m_saved;
    SetLiveFeedSource(nullptr);
  }

  CountingFeeds m_feeds;
  RtmpAdapter m_saved = *RtmpAdapter::GetInstance();
};

// Wraps the bytes in a frame whose header biSize is the payload length, and hands it to the
// session as the camera's thread would.
void Feed(CRemoteSessionBase* s, const Bytes& payload) {
  CMemBuf* frame = nullptr;
  CMemBuf::GetInstance(frame, static_cast<unsigned>(payload.size()), nullptr);
  frame->SetBuffer(const_cast<unsigned char*>(payload.data()), static_cast<unsigned>(payload.size()));
  tagBITMAPINFOHEADER header{};
  header.biSize = static_cast<DWORD>(payload.size());
  frame->SetBih(&header);
  s->UpdateFrame(frame, nullptr, 0, 1);
}

// Payload fed as a key frame in every test.
const Bytes kKeyFrame = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xAA, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,
                         0, 0, 0, 1, 0x65, 0x88, 0x84};

TEST_F(RtmpPushConcurrency, StopAndReapingEndAPushExactlyOnce) {
  RtmpSessionManager manager;
  for (int round = 0; round < 20; ++round) {
    CString url;
    ASSERT_EQ(manager.StartPush(kFeed, "127.0.0.1/live/", 1, url), 1);
    // Status 0 marks the session ended, so checkSession will reap it while StopPush races to
    // remove it.
    manager.GetSessionByUrl(url)->SetSessionStatus(0);
    std::atomic<int> stopped{0};
    std::thread stopper([&] { stopped += manager.StopPush("127.0.0.1/live/", 1); });
    std::thread reaper([&] { manager.checkSession(); });
    stopper.join();
    reaper.join();
    // Zero sessions and zero registrations in each round show the push was torn down once,
    // whichever thread did it.
    EXPECT_EQ(manager.GetSessionCount(), 0u);
    EXPECT_EQ(m_feeds.registered.load(), 0);
  }
}

TEST_F(RtmpPushConcurrency, AStalledSendDoesNotHoldUpTheCamera) {
  RtmpSessionManager manager;
  CString url;
  ASSERT_EQ(manager.StartPush(kFeed, "127.0.0.1/live/", 0, url), 1);
  CRtmpSession* session = manager.GetSessionByUrl(url);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_holdSends = true;
  }
  Feed(session, kKeyFrame);
  {
    std::unique_lock<std::mutex> lock(g_lock);
    // Waits until the send is really blocked before the next frames are fed.
    ASSERT_TRUE(g_changed.wait_for(lock, std::chrono::seconds(10), [] { return g_sendsWaiting > 0; }));
  }
  // The camera's thread hands over the next key frame while the send hangs.
  auto delivered = std::async(std::launch::async, [&] {
    for (int i = 0; i < 50; ++i) Feed(session, kKeyFrame);
  });
  // The 50 feeds must finish while the send is still held.
  EXPECT_EQ(delivered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_holdSends = false;
    g_changed.notify_all();
  }
  // After the release, wait for the feeder so it does not outlive the session.
  delivered.wait();
  EXPECT_EQ(manager.StopPush("127.0.0.1/live/", 0), 1);
}

TEST_F(RtmpPushConcurrency, ASilentServerHoldsNoOtherStartAndAStopEndsItsConnect) {
  testkit::SilentPeer silent;
  ASSERT_GT(silent.Port(), 0);
  // Only this port goes to the real connect, whose handshake hangs against a server that accepts
  // and never answers.
  g_realPort = silent.Port();
  const std::string slow = "127.0.0.1:" + std::to_string(silent.Port()) + "/live/";
  RtmpSessionManager manager;
  CString slowUrl, otherUrl;
  auto slowStart = std::async(std::launch::async, [&] { return manager.StartPush(kFeed, slow.c_str(), 0, slowUrl); });
  // An accepted connection shows the slow start is inside the handshake.
  ASSERT_TRUE(testkit::WaitUntil([&] { return silent.Accepted() > 0; }, 10000));

  // Another camera starts while the handshake with the silent server hangs.
  auto otherStart =
      std::async(std::launch::async, [&] { return manager.StartPush(kFeed, "127.0.0.1:1/live/", 1, otherUrl); });
  ASSERT_EQ(otherStart.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(otherStart.get(), 1);

  // Its stop cuts the hanging start short instead of waiting for the library's time-out.
  auto stop = std::async(std::launch::async, [&] { return manager.StopPush(slow.c_str(), 0); });
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(stop.get(), 1);
  ASSERT_EQ(slowStart.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(slowStart.get(), 0);
  // The other camera's session remains, still registered.
  EXPECT_EQ(manager.GetSessionCount(), 1u);
  EXPECT_EQ(m_feeds.registered.load(), 1);

  // A start under way when the daemon stops its sessions fails at once, as later ones do.
  slowStart = std::async(std::launch::async, [&] { return manager.StartPush(kFeed, slow.c_str(), 0, slowUrl); });
  ASSERT_TRUE(testkit::WaitUntil([&] { return silent.Accepted() > 1; }, 10000));
  // AbortStarts(true) fails the start under way and every later one until AbortStarts(false).
  manager.AbortStarts(true);
  ASSERT_EQ(slowStart.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(slowStart.get(), 0);
  EXPECT_EQ(manager.StartPush(kFeed, "127.0.0.1:1/live/", 2, otherUrl), 0);
  manager.AbortStarts(false);
  EXPECT_EQ(manager.StartPush(kFeed, "127.0.0.1:1/live/", 2, otherUrl), 1);
}

TEST_F(RtmpPushConcurrency, AStopDuringAReconnectToASilentServerEndsIt) {
  testkit::SilentPeer silent;
  ASSERT_GT(silent.Port(), 0);
  const std::string prefix = "127.0.0.1:" + std::to_string(silent.Port()) + "/live/";
  RtmpSessionManager manager;
  CString url;
  ASSERT_EQ(manager.StartPush(kFeed, prefix.c_str(), 0, url), 1);
  // A minute on, sends fail: the push reconnects, and the server no longer answers.
  g_realPort = silent.Port();
  // The clock is moved past kReconnectAfterMs, so a failing send leads to a reconnect, now routed
  // to the silent server.
  g_now = 1000 + CRtmpSession::kReconnectAfterMs + 1000;
  g_failSends = true;
  Feed(manager.GetSessionByUrl(url), kKeyFrame);
  ASSERT_TRUE(testkit::WaitUntil([&] { return silent.Accepted() > 0; }, 10000));

  auto stop = std::async(std::launch::async, [&] { return manager.StopPush(prefix.c_str(), 0); });
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(stop.get(), 1);
  EXPECT_EQ(m_feeds.registered.load(), 0);
}

TEST_F(RtmpPushConcurrency, OnlyH264CamerasArePushed) {
  RtmpSessionManager manager;
  const struct {
    int type;
    int started;
  } cases[] = {{1, 0}, {4, 0}, {5, 0}, {12, 0}, {7, 1}, {8, 1}, {9, 1}};  // MJPEG, MPEG-4, JPEG, H.265; H.264
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    m_feeds.type = c.type;
    CString url;
    // Only the H.264 types start; StopPush returns the same count, and no registration is left.
    EXPECT_EQ(manager.StartPush(kFeed, "127.0.0.1:1/live/", 3, url), c.started);
    EXPECT_EQ(manager.StopPush("127.0.0.1:1/live/", 3), c.started);
    EXPECT_EQ(m_feeds.registered.load(), 0);
  }

  // A camera whose codec is known only once its stream runs: the start waits for it.
  m_feeds.type = 0;
  CString url;
  auto start = std::async(std::launch::async, [&] { return manager.StartPush(kFeed, "127.0.0.1:1/live/", 3, url); });
  // The start registers with the feed while it waits for the codec to be known.
  ASSERT_TRUE(testkit::WaitUntil([&] { return m_feeds.registered.load() == 1; }, 5000));
  m_feeds.type = 12;
  ASSERT_EQ(start.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The codec turning to H.265 makes the waiting start fail and unregister.
  EXPECT_EQ(start.get(), 0);
  EXPECT_EQ(manager.GetSessionCount(), 0u);
  EXPECT_EQ(m_feeds.registered.load(), 0);

  // A camera that turns to H.265 while pushed ends its push, which the check then reaps.
  m_feeds.type = 8;
  ASSERT_EQ(manager.StartPush(kFeed, "127.0.0.1:1/live/", 3, url), 1);
  CRtmpSession* session = manager.GetSessionByUrl(url);
  m_feeds.type = 12;
  Feed(session, kKeyFrame);
  // A frame from a camera that is now H.265 sets the session status to 0, and checkSession then
  // removes the session.
  EXPECT_EQ(session->GetSessionStatus(), 0);
  manager.checkSession();
  EXPECT_EQ(manager.GetSessionCount(), 0u);
}

}  // namespace
