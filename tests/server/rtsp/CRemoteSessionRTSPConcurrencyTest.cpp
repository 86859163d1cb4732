/*
 * Checks that a session stays consistent while three threads share it: a camera thread feeds it
 * 3000 numbered frames, a second thread calls Tick until the camera is done, and the main thread
 * keeps attaching a fresh recording sink, priming it, yielding and detaching it. Each sink's
 * pushes must start with a key frame and never go back to an earlier frame number unless the frame
 * is a key frame. The atomic done flag ends both loops, and the session is started before the
 * threads run and stopped after they join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "RecordingSink.h"
#include "compat/system/CMemBuf.h"
#include "server/live/ILiveFeedSource.h"
#include "server/rtsp/CRemoteSessionRTSP.h"

namespace {

int g_feedTag;
CLiveVideoStream* const kFeed = reinterpret_cast<CLiveVideoStream*>(&g_feedTag);

// Offers the same handle for any manager and channel, reports stream type 8, and answers every
// session as registered.
class OneFeed : public ILiveFeedSource {
 public:
  CLiveVideoStream* GetLiveFeed(CLiveVideoStreamManager*, long) override { return kFeed; }
  int GetStreamType(CLiveVideoStream*) override { return 8; }
  void RegisterSession(CLiveVideoStream*, CRemoteSessionBase*, int, int) override {}
  void UnregisterSession(CLiveVideoStream*, CRemoteSessionBase*, int, int) override {}
  int IsRegistered(CLiveVideoStream*, CRemoteSessionBase*) override { return 1; }
  int IsSubStreamEnabled(long) override { return 0; }
};

// The camera's thread passes frames on while medias come and go, prime and tick on others:
// every media gets whole frames in order, starting at a key frame.
TEST(CRemoteSessionRTSPConcurrency, MediasComeAndGoWhileFramesPass) {
  OneFeed feeds;
  SetLiveFeedSource(&feeds);
  {
    CRemoteSessionRTSP session(0, nullptr, nullptr, 0);
    session.StartStopSession(1);
    std::atomic<bool> done{false};
    std::thread camera([&] {
      for (int id = 0; id < 3000; ++id) {
        bool key = id % 25 == 0;
        // The frame number sits big-endian in the last two bytes; 2999 fits in 16 bits.
        unsigned char b[7] = {0, 0, 0, 1, static_cast<unsigned char>(key ? 0x65 : 0x41),
                              static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
        CMemBuf* frame = nullptr;
        CMemBuf::GetInstance(frame, 7, nullptr);
        frame->SetBuffer(b, 7);
        tagBITMAPINFOHEADER header{};
        header.biSize = 7;
        frame->SetBih(&header);
        session.UpdateFrame(frame, nullptr, 0, key);
      }
      done = true;
    });
    std::thread ticks([&] {
      while (!done) session.Tick();
    });
    bool garbled = false;
    while (!done) {
      RecordingSink sink;
      session.Attach(&sink);
      session.Prime(&sink);
      std::this_thread::yield();
      session.Detach(&sink);
      int last = -1;
      bool first = true;
      for (const Pushed& p : sink.Take()) {
        if (p.bytes.size() != 7) continue;  // the no-video picture
        int id = p.bytes[5] << 8 | p.bytes[6];
        if (first && !p.key) garbled = true;
        // The kept key frame may stand in again; everything else moves forward.
        if (id < last && !p.key) garbled = true;
        // Taking the maximum keeps a repeated kept key frame from lowering the bar for later
        // frames.
        last = std::max(last, id);
        first = false;
      }
    }
    camera.join();
    ticks.join();
    EXPECT_FALSE(garbled);
    session.StartStopSession(0);
  }
  // Cleared only after the session's scope has ended, so the session never runs without a source.
  SetLiveFeedSource(nullptr);
}

}  // namespace
