#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "compat/system/CMemBuf.h"
#include "server/rtsp/CRemoteSessionRTSP.h"
#include "server/live/ILiveFeedSource.h"

namespace {

int g_feedTag;
CLiveVideoStream* const kFeed = reinterpret_cast<CLiveVideoStream*>(&g_feedTag);

class OneFeed : public ILiveFeedSource {
 public:
  CLiveVideoStream* GetLiveFeed(CLiveVideoStreamManager*, long) override { return kFeed; }
  int GetStreamType(CLiveVideoStream*) override { return 8; }
  void RegisterSession(CLiveVideoStream*, CRemoteSessionBase*, int, int) override {}
  void UnregisterSession(CLiveVideoStream*, CRemoteSessionBase*, int, int) override {}
  int IsRegistered(CLiveVideoStream*, CRemoteSessionBase*) override { return 1; }
  int IsSubStreamEnabled(long) override { return 0; }
};

// The camera's thread queues while the client's takes: frames go out whole, in order.
TEST(CRemoteSessionRTSPConcurrency, FramesGoOutWholeAndInOrderWhileQueued) {
  OneFeed feeds;
  SetLiveFeedSource(&feeds);
  {
    CRemoteSessionRTSP session(0, nullptr, nullptr, 0);
    session.StartStopSession(1);
    std::atomic<bool> done{false};
    std::thread camera([&] {
      for (int id = 0; id < 3000; ++id) {
        bool key = id % 25 == 0;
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
    int last = -1;
    bool garbled = false;
    while (!(done && session.GetQueuedFrames() == 0)) {
      unsigned size = 0;
      unsigned char* p = session.GetBuffer(&size, 64);
      for (unsigned i = 0; i + 7 <= size; i += 7) {
        if (memcmp(p + i, "\0\0\0\1", 4) != 0) garbled = true;
        int id = p[i + 5] << 8 | p[i + 6];
        // The filler repeats the latest key frame; everything else moves forward.
        if (id < last && !(p[i + 4] == 0x65)) garbled = true;
        last = std::max(last, id);
      }
      if (size % 7) garbled = true;
      ASSERT_LE(session.GetQueuedFrames(), CRemoteSessionRTSP::kMaxQueuedFrames);
    }
    camera.join();
    EXPECT_FALSE(garbled);
    session.StartStopSession(0);
  }
  SetLiveFeedSource(nullptr);
}

}  // namespace
