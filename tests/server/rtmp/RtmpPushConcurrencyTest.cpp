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

#include "compat/system/CMemBuf.h"
#include "server/rtmp/CRtmpSession.h"
#include "server/live/ILiveFeedSource.h"
#include "server/rtmp/RtmpAdapter.h"
#include "server/rtmp/RtmpSessionManager.h"

namespace {

using Bytes = std::vector<unsigned char>;

int g_feedTag;
CLiveVideoStream* const kFeed = reinterpret_cast<CLiveVideoStream*>(&g_feedTag);

class CountingFeeds : public ILiveFeedSource {
 public:
  CLiveVideoStream* GetLiveFeed(CLiveVideoStreamManager*, long) override { return kFeed; }
  int GetStreamType(CLiveVideoStream*) override { return 8; }
  void RegisterSession(CLiveVideoStream*, CRemoteSessionBase*, int, int) override { ++registered; }
  void UnregisterSession(CLiveVideoStream*, CRemoteSessionBase*, int, int) override { --registered; }
  int IsRegistered(CLiveVideoStream*, CRemoteSessionBase*) override { return 0; }
  std::atomic<int> registered{0};
};

// An RTMP server that accepts everything and whose sends can be held up.
std::mutex g_lock;
std::condition_variable g_changed;
bool g_holdSends = false;
int g_sendsWaiting = 0;
int FakeConnect(RTMP*, RTMPPacket*) { return 1; }
int FakeConnectStream(RTMP*, int) { return 1; }
int FakeIsConnected(RTMP*) { return 1; }
int FakeSend(RTMP*, RTMPPacket*, int) {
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
    signal(SIGPIPE, SIG_IGN);
    SetLiveFeedSource(&m_feeds);
    RtmpAdapter* a = RtmpAdapter::GetInstance();
    m_saved = *a;
    a->m_pfnConnect = FakeConnect;
    a->m_pfnConnectStream = FakeConnectStream;
    a->m_pfnIsConnected = FakeIsConnected;
    a->m_pfnSendPacket = FakeSend;
  }
  void TearDown() override {
    *RtmpAdapter::GetInstance() = m_saved;
    SetLiveFeedSource(nullptr);
  }

  CountingFeeds m_feeds;
  RtmpAdapter m_saved = *RtmpAdapter::GetInstance();
};

void Feed(CRemoteSessionBase* s, const Bytes& payload) {
  CMemBuf* frame = nullptr;
  CMemBuf::GetInstance(frame, static_cast<unsigned>(payload.size()), nullptr);
  frame->SetBuffer(const_cast<unsigned char*>(payload.data()), static_cast<unsigned>(payload.size()));
  tagBITMAPINFOHEADER header{};
  header.biSize = static_cast<DWORD>(payload.size());
  frame->SetBih(&header);
  s->UpdateFrame(frame, nullptr, 0, 1);
}

const Bytes kKeyFrame = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xAA, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,
                         0, 0, 0, 1, 0x65, 0x88, 0x84};

TEST_F(RtmpPushConcurrency, StopAndReapingEndAPushExactlyOnce) {
  RtmpSessionManager manager;
  for (int round = 0; round < 20; ++round) {
    CString url;
    ASSERT_EQ(manager.StartPush(kFeed, "127.0.0.1/live/", 1, url), 1);
    manager.GetSessionByUrl(url)->SetSessionStatus(0);
    std::atomic<int> stopped{0};
    std::thread stopper([&] { stopped += manager.StopPush("127.0.0.1/live/", 1); });
    std::thread reaper([&] { manager.checkSession(); });
    stopper.join();
    reaper.join();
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
    ASSERT_TRUE(g_changed.wait_for(lock, std::chrono::seconds(10), [] { return g_sendsWaiting > 0; }));
  }
  // The camera's thread hands over the next key frame while the send hangs.
  auto delivered = std::async(std::launch::async, [&] {
    for (int i = 0; i < 50; ++i) Feed(session, kKeyFrame);
  });
  EXPECT_EQ(delivered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_holdSends = false;
    g_changed.notify_all();
  }
  delivered.wait();
  EXPECT_EQ(manager.StopPush("127.0.0.1/live/", 0), 1);
}

}  // namespace
