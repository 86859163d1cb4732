#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>

#include "ServerProcess.h"
#include "TestKit.h"

// A test process that dies without running its destructors (a sanitizer's abort, the kill
// of a time-out) must not leave its peers running.
TEST(ServerProcess, PeerEndsWithATestProcessThatDies) {
  // Orphans are adopted by this process, so that the peer's end can be awaited here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  pid_t dying = fork();
  ASSERT_GE(dying, 0);
  if (dying == 0) {
    testkit::ServerProcess peer;
    if (!peer.Start({"sleep", "1000"})) _exit(1);
    pid_t pid = peer.Pid();
    // Dies only once the peer runs the program (its parent death signal set).
    std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    for (int i = 0; i < 2000 && testkit::ReadFile(comm) != "sleep\n"; ++i) poll(nullptr, 0, 5);
    if (write(fds[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    _exit(0);  // no destructor runs
  }
  close(fds[1]);
  pid_t peer = 0;
  ssize_t n = read(fds[0], &peer, sizeof peer);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(dying, &status, 0), dying);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof peer));

  pid_t ended = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((ended = waitpid(peer, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    poll(nullptr, 0, 5);
  if (ended != peer) {
    kill(peer, SIGKILL);
    waitpid(peer, &status, 0);
    FAIL() << "the peer outlived the process that started it";
  }
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}
