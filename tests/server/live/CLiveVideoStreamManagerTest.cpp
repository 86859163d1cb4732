// The stream managers against the simulated recorder: which channels the "CheckServer" poll
// offers, the daemon's feed lookup, and real video from the simulated live port (raw frames,
// decoded pictures, one-shot pictures and the recorder's JPEG).
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "LiveFanOutFakes.h"
#include "SilentPeer.h"
#include "SimPeers.h"
#include "TestKit.h"
#include "compat/system/CMemBuf.h"
#include "server/http/CHTTPDaemon.h"
#include "server/live/CLiveVideoStream.h"
#include "server/live/CLiveVideoStreamManager.h"

namespace {

constexpr const char* kPorts = "Orvex DVR\\IPPorts\\";

using testkit::WaitUntil;

class LiveManagerTest : public dbtest::DatabaseTest {
 protected:
  // The managers read the live port and the diagnostic port from these two dword settings.
  void Ports(int live, int diagnostic) {
    SetSetting(kPorts, "Live", "dword:" + std::to_string(live));
    SetSetting(kPorts, "Diagnostic", "dword:" + std::to_string(diagnostic));
  }
  // The simulated live port streaming these channels, with its diagnostic service.
  bool StartLive(const std::vector<std::string>& channels) {
    // The simulator's ports are read back with Port(0) and Port(1) and written into the settings,
    // so the manager connects wherever the simulator listens.
    std::vector<std::string> args = {"--clips", testkit::BinaryPath("clips"), "--diagnostic-port", "0"};
    for (const auto& c : channels) args.insert(args.end(), {"--channel", c});
    if (!m_live.Start("tools/live_sim.py", args)) return false;
    Ports(m_live.Port(0), m_live.Port(1));
    return true;
  }
  testkit::TempDir m_dir;
  simpeers::Sim m_live;
};

}  // namespace

TEST_F(LiveManagerTest, OfferedChannelsFollowTheRecorderPoll) {
  // Channel 0 reports "0" here and is still offered, while channel 32 reports "1" and is never
  // offered.
  const std::string fields =
      R"({"fields": {"Result": "1", "Channel0Recording": "0", "Channel3Recording": "1", "Channel31Recording": "1",)"
      R"( "Channel32Recording": "1"}})";
  struct Case {
    const char* name;
    const char* reply;  // null: nothing listens
    int liveEnabled;
    int status;
    std::vector<long> offered;  // of -1, 0, 1, 3, 31, 32, 10000
  } cases[] = {
      // Channel 0 whenever the recorder answers; 32 has no stream, whatever the reply says.
      {"answer", fields.c_str(), 1, 1, {0, 3, 31}},
      {"closed", R"({"fault": "close"})", 1, 0, {}},
      {"down", nullptr, 1, 0, {}},
      {"live port off", fields.c_str(), 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simpeers::Sim recorder;
    // If no reply is given, this free port stays the diagnostic port with nothing listening on it,
    // which gives the "down" case.
    int port = testkit::FreeLoopbackPort();
    if (c.reply) {
      const std::string replies = std::string(R"({"CheckServer": )") + c.reply + "}";
      ASSERT_TRUE(recorder.Start("tools/recorder_sim.py",
                                 {"--port", "0", "--replies", testkit::WriteFile(m_dir / "r.json", replies)}));
      port = recorder.Port();
    }
    // The poll goes to the diagnostic port, which is the recorder here; the live port is a free
    // port with nothing listening on it.
    Ports(testkit::FreeLoopbackPort(), port);
    SetSetting(kPorts, "LiveEnabled", "dword:" + std::to_string(c.liveEnabled));
    CLiveVideoStreamManager manager(0);
    // The monitor's first poll runs as well; both see the same answer.
    manager.CheckDVRStatus();
    EXPECT_EQ(manager.GetStatus(), c.status);
    std::vector<long> offered;
    // The values -1 and 10000 are out of range and are never offered.
    for (long channel : {-1L, 0L, 1L, 3L, 31L, 32L, 10000L}) {
      if (manager.GetLiveFeed(channel)) offered.push_back(channel);
    }
    EXPECT_EQ(offered, c.offered);
    if (CLiveVideoStream* feed = manager.GetLiveFeed(3)) {
      EXPECT_EQ(feed->GetChannel(), 3);
    }
  }
}

TEST_F(LiveManagerTest, ASilentRecorderDoesNotHoldUpTheManagersEnd) {
  testkit::SilentPeer silent;
  ASSERT_GT(silent.Port(), 0);
  Ports(testkit::FreeLoopbackPort(), silent.Port());
  auto manager = std::make_unique<CLiveVideoStreamManager>(0);
  // The monitor's poll has connected and waits for a reply that never comes.
  ASSERT_TRUE(WaitUntil([&] { return silent.Accepted() > 0; }, 10000));
  // The reset runs on another thread so that a blocked end shows up as a timeout rather than a
  // hung test; if the future is not ready, its destructor still waits for the reset when the test
  // ends.
  auto ended = std::async(std::launch::async, [&] { manager.reset(); });
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(4)), std::future_status::ready);
}

TEST_F(LiveManagerTest, DaemonFindsFeedsAndDetachesOnItsEnd) {
  // Channel 1 is not streamed, so the daemon finds no feed for it.
  ASSERT_TRUE(StartLive({"0=h264", "2=mjpeg"}));
  CLiveVideoStreamManager mainStreams(0), subStreams(1);
  mainStreams.CheckDVRStatus();
  subStreams.CheckDVRStatus();
  // The daemon is created with new because deleting it is part of the test; it attaches itself to
  // the feeds of both managers.
  auto* daemon = new CHTTPDaemon(IP_DAEMON_HTTP, &mainStreams, &subStreams);
  // The daemon's lookup returns the feed from the first manager it was given, never the one from
  // the second.
  EXPECT_EQ(daemon->GetFeed(2), mainStreams.GetLiveFeed(2));
  EXPECT_NE(daemon->GetFeed(2), subStreams.GetLiveFeed(2));
  EXPECT_EQ(daemon->GetFeed(1), nullptr);
  ASSERT_NE(mainStreams.GetLiveFeed(0), nullptr);
  EXPECT_EQ(mainStreams.GetLiveFeed(0)->GetDaemon(), daemon);
  EXPECT_EQ(subStreams.GetLiveFeed(2)->GetDaemon(), daemon);
  // Deleting the daemon must clear its pointer from every feed it attached to.
  delete daemon;
  EXPECT_EQ(mainStreams.GetLiveFeed(0)->GetDaemon(), nullptr);
  EXPECT_EQ(subStreams.GetLiveFeed(2)->GetDaemon(), nullptr);
}

TEST_F(LiveManagerTest, RealVideoRawAndDecoded) {
  ASSERT_TRUE(StartLive({"0=h264", "1=h265"}));
  CLiveVideoStreamManager manager(0);
  manager.CheckDVRStatus();
  for (long channel : {0L, 1L}) {
    SCOPED_TRACE(channel);
    CLiveVideoStream* feed = manager.GetLiveFeed(channel);
    ASSERT_NE(feed, nullptr);
    // The last RegisterSession argument is 0 for the consumer checked below for raw frames and 1
    // for the one checked for decoded pictures.
    fanout::RecordingConsumer rtsp(1, 0), http(0, 0);
    feed->RegisterSession(&rtsp, 1, 0);
    feed->RegisterSession(&http, 1, 1);
    EXPECT_TRUE(WaitUntil([&] { return rtsp.m_count >= 5 && http.m_count >= 5; }, 15000));
    feed->UnregisterSession(&rtsp, 1, 0);
    feed->UnregisterSession(&http, 1, 1);
    feed->StartStopStreaming(0, 0);
    EXPECT_EQ(feed->GetStreamType(), channel == 0 ? eMediaH264 : eMediaH265);
    std::vector<fanout::Delivery> raw = rtsp.Deliveries(), pictures = http.Deliveries();
    ASSERT_FALSE(raw.empty());
    ASSERT_FALSE(pictures.empty());
    // Raw frames start at a key frame with an Annex B start code; pictures are 4:2:0.
    EXPECT_EQ(raw[0].key, 1);
    // The raw frame's header carries its payload length in biSize.
    EXPECT_EQ(raw[0].header.biSize, raw[0].size);
    ASSERT_GE(raw[0].bytes.size(), 4u);
    // The OR is zero only if both first bytes are zero, which is how an Annex B start code begins.
    EXPECT_EQ(raw[0].bytes[0] | raw[0].bytes[1], 0);
    EXPECT_EQ(pictures[0].key, 1);
    EXPECT_EQ(pictures[0].header.biWidth, 320);
    // The height may be negative for a top-down picture, so only its magnitude is checked.
    EXPECT_EQ(std::abs(pictures[0].header.biHeight), 240);
    // 320 × 240 = 76800 luma bytes plus two chroma planes of 19200 bytes each gives 115200 bytes.
    EXPECT_EQ(pictures[0].size, 320u * 240 * 3 / 2);
  }

  CLiveVideoStream* feed = manager.GetLiveFeed(0);
  // The returned buffer belongs to the caller, which releases it with DestroyInstance.
  CMemBuf* picture = feed->GetImage();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->GetBih()->biWidth, 320);
  EXPECT_EQ(picture->GetBufferSize(), 320u * 240 * 3 / 2);
  CMemBuf::DestroyInstance(picture);

  CMemBuf* jpeg = feed->BriefJPEG(0);
  ASSERT_NE(jpeg, nullptr);
  ASSERT_GE(jpeg->GetBufferSize(), 4u);
  // A JPEG starts with the start-of-image marker FF D8.
  EXPECT_EQ(jpeg->GetBuffer()[0], 0xFF);
  EXPECT_EQ(jpeg->GetBuffer()[1], 0xD8);
  EXPECT_EQ(jpeg->GetBih()->biSizeImage, jpeg->GetBufferSize());
  CMemBuf::DestroyInstance(jpeg);
}
