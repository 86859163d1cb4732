// The fan-out under contention: consumers of every kind registering and unregistering from
// many threads while frames flow, the monitor stopping stale streams (joining the streaming
// thread) and the daemon being attached and detached, all at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "LiveFanOutFakes.h"
#include "server/http/CHTTPDaemon.h"

using namespace fanout;

namespace {

std::vector<CLiveFrame*> H264Cycle() {
  return {MakeFrame(eMediaH264, eFrameKey), MakeFrame(eMediaH264, eFramePredicted),
          MakeFrame(eMediaH264, eFramePredicted), MakeFrame(eMediaH264, eFramePredicted)};
}

}  // namespace

TEST(LiveFanOutConcurrency, ConsumersComeAndGoWhileFramesFlow) {
  TestStream stream;
  stream.script.SetCycle(H264Cycle);
  CHTTPDaemon daemon(IP_DAEMON_HTTP, nullptr, nullptr);
  std::atomic<bool> done{false};
  std::atomic<long> delivered{0};

  // The monitor: every pass finds the stop timer long expired.
  std::thread monitor([&] {
    while (!done) {
      stream.now += CLiveVideoStream::STALE_STOP_MS + 1;
      stream.StopStaleStream();
      std::this_thread::yield();
    }
  });
  std::thread attach([&] {
    for (int i = 0; !done; ++i) {
      stream.SetDaemon(i % 2 ? &daemon : nullptr);
      std::this_thread::yield();
    }
  });

  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      const int kind = t % 3;  // HTTP, RTSP, RTMP
      const int allFrames = kind != 2, pictures = kind == 0;
      for (int r = 0; r < kRounds; ++r) {
        RecordingConsumer consumer(kind == 1, kind == 2, false);
        stream.RegisterSession(&consumer, allFrames, pictures);
        // Now and then stay until a frame arrived (bounded).
        if (r % 10 == 0) {
          auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (consumer.m_count == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
        EXPECT_EQ(stream.IsRegistered(&consumer), 1);
        stream.GetStreamType();
        stream.UnregisterSession(&consumer, allFrames, pictures);
        delivered += consumer.m_count;
      }
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  monitor.join();
  attach.join();
  stream.SetDaemon(nullptr);

  EXPECT_GT(delivered.load(), 0);
  EXPECT_EQ(stream.GetConsumerCount(), 0);
  EXPECT_EQ(stream.GetPictureCount(), 0);
  EXPECT_EQ(stream.GetAllFramesCount(), 0);
  stream.StartStopStreaming(0, 0);
  EXPECT_EQ(CLiveVideoStream::c_dwRunningStreams.load(), 0);
}
