#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TestKit.h"
#include "compat/files/CRmDir.h"
#include "compat/threads/Events.h"
#include "compat/files/VFSFunctions.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// 17 names of one sparse 1 GiB file (links: no new inodes for each directory). Removing 16
// of them at 1 byte per millisecond would take weeks, so a throttled removal of the directory
// stays pending, with one name left, until it is woken.
void MakeHeavyDir(const std::string& path) {
  static const std::string sparse = [] {
    const std::string file = testkit::SysRoot() + "/sparse";
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, 1 << 30), 0);
    close(fd);
    return file;
  }();
  testkit::MakeDirs(path);
  for (int i = 0; i < 17; ++i) ASSERT_EQ(link(sparse.c_str(), (path + "/f" + std::to_string(i)).c_str()), 0);
}

BOOL StartThrottled(const std::string& path, HANDLE cancel = nullptr) {
  return CRmDir::RmDir(path.c_str(), TRUE, FALSE, 1, cancel, nullptr, "nothing-kept", TRUE);
}

}  // namespace

TEST(CRmDirConcurrency, RemovalsOnTheirOwnThreadsFinishBeforeWaitForPendingReturns) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "tree one/sub/x", "x");
  testkit::WriteFile(dir / "files/a", "a");
  testkit::WriteFile(dir / "files/sub/b", "b");
  EXPECT_TRUE(VFSRemoveDirectory((dir / "tree one").c_str(), 1, 0));
  EXPECT_TRUE(VFSDeleteFiles((dir / "files").c_str(), 0));
  CRmDir::WaitForPending();
  EXPECT_EQ(CRmDir::PendingCount(), 0);
  EXPECT_FALSE(Exists(dir / "tree one"));
  EXPECT_FALSE(Exists(dir / "files/a"));
  EXPECT_TRUE(Exists(dir / "files/sub/b"));

  // A throttled removal: WaitForPending lifts the throttle, also in the middle of its wait.
  MakeHeavyDir(dir / "heavy");
  ASSERT_TRUE(StartThrottled(dir / "heavy"));
  CRmDir::WaitForPending();
  EXPECT_FALSE(Exists(dir / "heavy"));
}

TEST(CRmDirConcurrency, CancelStopsAThrottledRemoval) {
  testkit::TempDir dir;
  MakeHeavyDir(dir / "heavy");
  HANDLE cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(StartThrottled(dir / "heavy", cancel));
  EXPECT_EQ(CRmDir::PendingCount(), 1);
  SetEvent(cancel);
  CRmDir::WaitForPending();
  EXPECT_EQ(CRmDir::PendingCount(), 0);
  EXPECT_TRUE(Exists(dir / "heavy"));  // stopped before its end
  CloseHandle(cancel);
}

TEST(CRmDirConcurrency, AFullTableRefusesInsteadOfReportingSuccess) {
  testkit::TempDir dir;
  for (int i = 0; i < CRmDir::kPendingSlots; ++i) MakeHeavyDir(dir / ("d" + std::to_string(i)));
  // Started from several threads at once: the table hands out each slot once.
  constexpr int kStarters = 8;
  std::atomic<int> started{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < kStarters; ++t) {
    starters.emplace_back([&, t] {
      for (int i = t; i < CRmDir::kPendingSlots; i += kStarters)
        if (StartThrottled(dir / ("d" + std::to_string(i)))) ++started;
    });
  }
  for (auto& th : starters) th.join();
  ASSERT_EQ(started.load(), CRmDir::kPendingSlots);
  EXPECT_EQ(CRmDir::PendingCount(), CRmDir::kPendingSlots);
  testkit::JournalCapture journal;
  testkit::MakeDirs(dir / "one more");
  EXPECT_FALSE(CRmDir::RmDir((dir / "one more").c_str(), TRUE, FALSE, 0, nullptr, nullptr, nullptr, FALSE));
  EXPECT_FALSE(VFSRemoveDirectory((dir / "one more").c_str(), 1, 0));
  EXPECT_TRUE(Exists(dir / "one more"));
  EXPECT_EQ(journal.Matching("no free slot").size(), 2u);
  CRmDir::CancelPending();
  EXPECT_EQ(CRmDir::PendingCount(), 0);
  EXPECT_TRUE(CRmDir::RmDir((dir / "one more").c_str(), TRUE, FALSE, 0, nullptr, nullptr, nullptr, FALSE));
}
