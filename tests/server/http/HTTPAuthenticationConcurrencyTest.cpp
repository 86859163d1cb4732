// The login cache and the login audit from many request threads at once.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/http/CHTTPAuthenticationManager.h"

namespace {

TEST(HTTPAuthenticationConcurrency, CacheAndAuditFromManyThreads) {
  constexpr int kThreads = 4, kRounds = 200;
  CHTTPAuthenticationManager manager;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&manager, t] {
      // Only the first camera is granted and the other 31 slots are zero, so a cache hit must give
      // back exactly rights[0] == 1.
      const int granted[32] = {1};
      for (int i = 0; i < kRounds; ++i) {
        // The eight names u0 to u7 are shared by all four threads, so the threads contend for the
        // same cache entries.
        CString user = ("u" + std::to_string((t + i) % 8)).c_str();
        if (i % 2)
          manager.AddAuthenticationSessionPassed(user, "pw", granted, {});
        else
          manager.AddAuthenticationSessionFailed(user, "bad");
        int rights[32] = {};
        _Authentication_Permissions perms;
        int notFailed = 1;
        if (manager.CheckExistingSession(user, "pw", rights, perms, notFailed)) {
          EXPECT_EQ(rights[0], 1);
        }
        manager.AddAuditLog(user, 0x7F000001, "agent");
        // Clearing every 50 rounds runs alongside the other threads' adds, checks and audits.
        if (i % 50 == 0) manager.ReleaseAllAuthenticationInfo();
      }
    });
  for (auto& th : threads) th.join();
  // Each name has at most one passed entry, and a late clear can leave fewer than eight.
  EXPECT_LE(manager.GetPassedCount(), 8);
  EXPECT_EQ(manager.GetAuditTimesCount(), 8);
}

}  // namespace
