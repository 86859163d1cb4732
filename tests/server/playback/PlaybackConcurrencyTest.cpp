// The playback session table under many request threads: sessions are created, taken, given
// back, steered, read and evicted at once, while holders keep using sessions that left the
// table.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "compat/system/CMemBuf.h"
#include "server/playback/CHTTPPlaybackManager.h"
#include "server/http/CHTTPResponse.h"

TEST(PlaybackConcurrency, TableUnderManyRequestThreads) {
  CHTTPPlaybackManager table;
  std::atomic<long> newest{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> creators, users;
  // Creators: far more sessions than the table holds, so that eviction runs all the time.
  for (int t = 0; t < 3; ++t) {
    creators.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        std::shared_ptr<CHTTPPlaybackSession> s = table.GetSession(-1, nullptr);
        if (!s) continue;
        newest = s->Id();
        if (i % 2) table.RemoveSession(s->Id(), nullptr);
      }
    });
  }
  // Commands on recent sessions from other connections, and holders using what they took.
  for (int t = 0; t < 3; ++t) {
    users.emplace_back([&, t] {
      while (!stop) {
        const long id = newest - t;
        table.SetStep(id, t + 1);
        table.SetPlayPause(id, 1);
        (void)table.Step(id);
        (void)table.IsPlay(id);
        (void)table.TotalFrames(id);
        CHTTPResponse reply;
        if (std::shared_ptr<CHTTPPlaybackSession> s = table.GetSession(id, &reply)) {
          long frame = 0;
          CString info;
          // No footage: refused, whether or not the session is still in the table.
          EXPECT_EQ(s->GetImage(frame, info, &reply, 0, 1), nullptr);
          (void)s->IsStaleSession(600);
          table.RemoveSession(id, nullptr);
        }
      }
    });
  }
  for (std::thread& t : creators) t.join();
  stop = true;
  for (std::thread& t : users) t.join();
  EXPECT_GE(newest.load(), 300);
  EXPECT_LE(table.GetCount(), CHTTPPlaybackManager::MAX_PLAYBACK_SESSIONS);
}
