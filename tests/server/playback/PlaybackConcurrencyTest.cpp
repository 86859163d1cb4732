// The playback session table under many request threads: sessions are created, taken, given
// back, steered, read, evicted and swept at once, while holders keep using sessions that left
// the table.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "MovedClockTable.h"
#include "TestKit.h"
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

// The sweeper empties the table again and again (its clock jumps past the idle time) while
// requests create, take, use and give back sessions.
TEST(PlaybackConcurrency, SweeperAmongRequestThreads) {
  MovedClockTable table;
  std::atomic<long> newest{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> requests;
  for (int t = 0; t < 4; ++t) {
    requests.emplace_back([&, t] {
      while (!stop) {
        std::shared_ptr<CHTTPPlaybackSession> s =
            t % 2 ? table.GetSession(-1, nullptr) : table.GetSession(newest - t / 2, nullptr);
        if (!s) continue;
        if (t % 2) newest = s->Id();
        long frame = 0;
        CString info;
        CHTTPResponse reply;
        EXPECT_EQ(s->GetImage(frame, info, &reply, 0, 1), nullptr);
        // Half the new sessions keep their creating reference: the sweeper is to close them.
        if (t % 2 == 0 || s->Id() % 2) table.RemoveSession(s->Id(), nullptr);
      }
    });
  }
  for (int jump = 0; jump < 40; ++jump) {
    const long before = newest;
    table.Advance(CHTTPPlaybackManager::STALE_SECONDS * 1000 + CHTTPPlaybackManager::SWEEP_INTERVAL_MS);
    // Requests have gone on between two jumps.
    ASSERT_TRUE(testkit::WaitUntil([&] { return newest > before + 20; }, 10000));
  }
  stop = true;
  for (std::thread& t : requests) t.join();
  // Sessions kept by their creators are idle now: every one is swept.
  EXPECT_GT(table.GetCount(), 0);
  table.Advance(CHTTPPlaybackManager::STALE_SECONDS * 1000 + CHTTPPlaybackManager::SWEEP_INTERVAL_MS);
  EXPECT_TRUE(testkit::WaitUntil([&] { return table.GetCount() == 0; }, 10000));
}
