#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "SysEvents.h"

namespace {

void Ignore(const char*) {}

}  // namespace

TEST(SysEvents, AStartThatCannotGetItsStopDescriptorFailsAndLeavesNothingRunning) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Every descriptor but one taken: the socket gets the last one, the stop event none.
  std::vector<int> taken;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  ASSERT_FALSE(taken.empty());
  close(taken.back());
  taken.pop_back();
  const int rc = SysEventsInit(&Ignore);
  for (int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_NE(rc, 0);

  // Nothing was left subscribed: a later start and end work (an end would hang on a
  // receiver without its stop descriptor).
  ASSERT_EQ(SysEventsInit(&Ignore), 0);
  SysEventsEnd();
}
