/*
 * Drives one live stream from three threads at once against the live simulator. The test thread
 * takes and discards frames. One thread keeps changing the buffer, recording and frame-rate
 * settings. Another toggles the named statistics event while reading the stream's state. A shared
 * atomic flag ends both helper loops once the consumer has its frames, and both threads are joined
 * before StopStreaming, so neither touches the stream after it stops.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SimPeers.h"
#include "TestKit.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "recorder/live/CLiveStream.h"

// The consumer takes and returns frames while other threads change the request, switch the
// statistics on and off and read the stream's state.
TEST(CLiveStreamConcurrency, ConsumerSettersAndReadersMeet) {
  testkit::TempDir dir;
  simpeers::Sim sim;
  ASSERT_TRUE(sim.Start("tools/live_sim.py", {"--clips", testkit::BinaryPath("clips"), "--fault", "no_signal",
                                               "--fault", "none", "--after", "5", "--log", dir / "live.jsonl"}));
  CLiveStream s;
  s.Initialize("127.0.0.1", sim.Port(), 8000, 0, nullptr, nullptr, 0, 0, 0);
  s.FrameMode(eLiveFrameModeStream);
  s.FPS(25);
  // A manual-reset event, created unset under the name the stream looks for, so the reader thread
  // can switch statistics on and off.
  HANDLE statistics = CreateEvent(nullptr, TRUE, FALSE, "LiveStreamStatistics");
  s.StartStreaming();
  std::atomic<bool> done{false};
  std::thread setters([&] {
    for (long i = 0; !done; ++i) {
      s.BufferInMillis(i % 2 ? 40 : 0);
      s.Recording((int)(i % 2));
      // Every 50th pass changes the rate: i=0 gives 24, i=50 gives 25, i=100 gives 24 again. The
      // setter test shows that an FPS change makes the stream reconnect.
      if (i % 50 == 0) s.FPS(i % 100 ? 25 : 24);
      std::this_thread::yield();
    }
  });
  std::thread readers([&] {
    tagLiveStatistics st{};
    for (long i = 0; !done; ++i) {
      if (i % 2)
        SetEvent(statistics);
      else
        ResetEvent(statistics);
      s.GetStatistics(&st);
      s.GetCurrConnectType();
      s.HasReceivedValidFrame();
      s.GetLostFrames((int)(i % 3 == 0));
      std::this_thread::yield();
    }
  });
  int frames = 0;
  // The cap of 400 takes ends the loop if the stream keeps returning null or status frames,
  // instead of hanging. The final check needs exactly 30 OK frames.
  for (int i = 0; i < 400 && frames < 30; ++i) {
    CLiveFrame* f = s.GetFrame(nullptr, nullptr);
    if (!f) continue;
    if (f->m_nStatus == LIVEFRAME_OK) ++frames;
    s.DiscardFrame(f);
  }
  // Set only after the consumer finishes, so the setters and readers run for the whole time frames
  // flow.
  done = true;
  setters.join();
  readers.join();
  s.StopStreaming();
  CloseHandle(statistics);
  EXPECT_EQ(frames, 30);
}
