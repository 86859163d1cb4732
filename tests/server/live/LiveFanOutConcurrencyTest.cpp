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
#include "TestKit.h"
#include "compat/threads/Events.h"
#include "server/http/CHTTPDaemon.h"

using namespace fanout;

namespace {

std::vector<CLiveFrame*> H264Cycle() {
  return {MakeFrame(eMediaH264, eFrameKey), MakeFrame(eMediaH264, eFramePredicted),
          MakeFrame(eMediaH264, eFramePredicted), MakeFrame(eMediaH264, eFramePredicted)};
}

// The three parties of the stop race, each let on only when the one before it is where the
// race needs it: the monitor joining the streaming thread under the thread lock, the last
// consumer leaving (consumer lock held), and the streaming thread with one more frame to
// dispatch.
struct StopRace {
  std::atomic<bool> streaming{false};      // the streaming thread waits in its first read
  std::atomic<bool> monitorJoining{false};  // its stop event is set: the monitor holds the thread lock
  std::atomic<bool> consumerLeaving{false};  // the leaving consumer holds the consumer lock
};

// Its first read waits (bounded) for the monitor and then for the leaving consumer before it
// hands over a frame; the streaming thread then needs the consumer lock to dispatch it.
class StopRaceLiveStream : public ScriptedLiveStream {
 public:
  StopRaceLiveStream(Script& script, StopRace& race) : ScriptedLiveStream(script), m_race(race) {}
  CLiveFrame* GetFrame(void* stop, void*) override {
    if (m_first) {
      WaitForSingleObject(stop, 5);
      return nullptr;
    }
    m_first = true;
    m_race.streaming = true;
    if (WaitForSingleObject(stop, 10000) != WAIT_OBJECT_0) return nullptr;
    m_race.monitorJoining = true;
    testkit::WaitUntil([&] { return m_race.consumerLeaving.load(); }, 10000);
    return MakeFrame(eMediaH264, eFrameKey);
  }
  void DiscardFrame(CLiveFrame* f) override { delete f; }

 private:
  StopRace& m_race;
  bool m_first = false;
};

class StopRaceStream : public TestStream {
 public:
  StopRace race;

 protected:
  CLiveStream* NewLiveStream() override { return new StopRaceLiveStream(script, race); }
  void ConsumerRemoved(CRemoteSessionBase*) override { race.consumerLeaving = true; }
};

}  // namespace

// The last consumer leaves while the monitor stops the stream: the monitor holds the thread
// lock and joins the streaming thread, which needs the consumer lock for the frame it is
// dispatching. The leaving consumer must let the consumer lock go before it waits for the
// thread lock, or the three wait on each other for ever.
TEST(LiveFanOutConcurrency, LastConsumerLeavingWhileTheMonitorStopsTheStream) {
  auto stream = std::make_unique<StopRaceStream>();
  RecordingConsumer consumer(0, 1, false);
  stream->RegisterSession(&consumer, 0, 0);
  ASSERT_TRUE(testkit::WaitUntil([&] { return stream->race.streaming.load(); }, 10000));
  std::atomic<bool> monitorDone{false}, leaveDone{false};
  std::thread monitor([&] {
    stream->StartStopStreaming(0, 0);
    monitorDone = true;
  });
  ASSERT_TRUE(testkit::WaitUntil([&] { return stream->race.monitorJoining.load(); }, 10000));
  std::thread leave([&] {
    stream->UnregisterSession(&consumer, 0, 0);
    leaveDone = true;
  });
  const bool finished = testkit::WaitUntil([&] { return monitorDone && leaveDone; }, 5000);
  if (!finished) {
    // Deadlocked: the threads can never end, so they and the stream are left behind.
    monitor.detach();
    leave.detach();
    stream.release();
    FAIL() << "the monitor, the leaving consumer and the streaming thread wait on each other";
  }
  monitor.join();
  leave.join();
  EXPECT_EQ(stream->GetConsumerCount(), 0);
  EXPECT_EQ(stream->IsStreaming(), 0);
  // The timer started by the leaving consumer; the stream is already stopped.
  EXPECT_NE(stream->GetStopTimer(), 0u);
}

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
