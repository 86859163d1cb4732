#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TestKit.h"
#include "compat/system/RunProcess.h"

namespace {

// No child of this process is left unreaped. A child whose output was cut short is reaped
// in the background once it ends, so this waits (boundedly) for that; it only looks, it
// reaps nothing itself.
bool NoChildLeft() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    siginfo_t info = {};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

struct Captured {
  BOOL ok;
  std::string text;  // up to the terminator
  int size;
  std::vector<char> buffer;
};

Captured RunInto(const std::string& command, int bufferSize, const char* marker = nullptr, int timeoutMs = -1) {
  Captured r;
  r.buffer.assign(bufferSize, 'X');
  r.size = bufferSize;
  r.ok = RunProcess(command.c_str(), r.buffer.data(), &r.size, marker, timeoutMs);
  r.text.assign(r.buffer.data(), strnlen(r.buffer.data(), r.buffer.size()));
  return r;
}

}  // namespace

TEST(RunProcess, CapturesOutputUpToTheMarker) {
  testkit::TempDir dir;
  // A script without "#!" runs through /bin/sh, as execvp would.
  const std::string script = testkit::WriteFile(dir / "version",
                                                "echo starting\n"
                                                "printf 'version=7.0.327 +++\\n'\n",
                                                0755);
  Captured r = RunInto(script + " --version", 1024, " +++\n");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "starting\nversion=7.0.327 +++\n");
  EXPECT_EQ(r.size, (int)r.text.size());

  // A program that goes on writing after the marker: reading stops, and the program ends
  // on the closed pipe and is reaped.
  const std::string chatty =
      testkit::WriteFile(dir / "chatty", "#!/bin/sh\necho 'version=1.2.3 +++'\nexec yes\n", 0755);
  Captured early = RunInto(chatty, 8192, " +++\n");  // room for the whole first read
  EXPECT_EQ(early.text.rfind("version=1.2.3 +++\n", 0), 0u) << early.text;

  Captured plain = RunInto("echo  one\ttwo \r\n ignored after the line end", 64);
  EXPECT_TRUE(plain.ok);
  EXPECT_EQ(plain.text, "one two\n");
  EXPECT_EQ(plain.size, 8);
  EXPECT_TRUE(NoChildLeft());
}

TEST(RunProcess, OutputIsAlwaysTerminatedAndWrapsWhenTooLong) {
  struct {
    const char* command;
    int bufferSize;
    BOOL ok;
    const char* text;
    int size;
  } cases[] = {
      {"echo abcdef", 8, TRUE, "abcdef\n", 7},     // 7 bytes and the terminator: fits
      {"echo abcdefg", 8, FALSE, "\nbcdefg", 8},   // one byte too many: wraps over the start
      {"echo abcdefghij", 8, FALSE, "hij\nefg", 11},
      {"echo x", 1, FALSE, "", 2},                 // room for the terminator only
  };
  for (const auto& c : cases) {
    Captured r = RunInto(c.command, c.bufferSize);
    EXPECT_EQ(r.ok, c.ok) << c.command;
    EXPECT_EQ(r.text, c.text) << c.command;
    EXPECT_EQ(r.size, c.size) << c.command;
    EXPECT_EQ(r.buffer[c.bufferSize - 1], '\0') << c.command;
  }
  EXPECT_TRUE(NoChildLeft());
}

TEST(RunProcess, LongOutputIsReadToTheEndAndTheChildReaped) {
  testkit::TempDir dir;
  const std::string script =
      testkit::WriteFile(dir / "lots", "#!/bin/sh\nhead -c 300000 /dev/zero | tr '\\0' a\n", 0755);
  Captured r = RunInto(script, 1024);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.size, 300000);
  EXPECT_EQ(r.text, std::string(1023, 'a'));
  EXPECT_TRUE(NoChildLeft());
}

TEST(RunProcess, ACommandThatCannotRunFailsWithNothingRead) {
  testkit::JournalCapture journal;
  testkit::TempDir dir;
  const std::string notExecutable = testkit::WriteFile(dir / "data", "echo hi\n", 0644);
  for (const std::string& command : {std::string("no-such-program-here --x"), notExecutable, std::string(" \t")}) {
    Captured r = RunInto(command, 64);
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.size, 0) << command;
    EXPECT_EQ(r.text, "") << command;  // nothing of the child's, no log line of its own
  }
  EXPECT_EQ(journal.Matching("execve fail for command").size(), 3u);
  EXPECT_TRUE(NoChildLeft());

  int size = 0;
  char out[4];
  EXPECT_FALSE(RunProcess("echo", out, &size, nullptr));
  EXPECT_FALSE(RunProcess("echo", nullptr, &size, nullptr));
  EXPECT_EQ(journal.Matching("Invalid output size address or output_buf_size").size(), 2u);
}

TEST(RunProcess, TheCommandStartsWithoutTheServersSignalSettings) {
  // The server blocks its stop signals and ignores SIGPIPE; a command it runs must not
  // inherit either (it could not be stopped, or would not end on a closed pipe).
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);

  Captured blocked = RunInto("grep SigBlk /proc/self/status", 128);
  Captured ignored = RunInto("grep SigIgn /proc/self/status", 128);

  sigaction(SIGPIPE, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(blocked.text, "SigBlk:\t0000000000000000\n");
  ASSERT_EQ(ignored.text.size(), strlen("SigIgn:\t0000000000000000\n"));
  const unsigned long mask = strtoul(ignored.text.c_str() + 8, nullptr, 16);
  EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0u);
}

TEST(RunProcess, AnOverlongCommandIsCut) {
  testkit::JournalCapture journal;
  const std::string word(600, 'w');
  Captured r = RunInto("echo " + word, 1024);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, std::string(511 - 5, 'w') + "\n");
  EXPECT_EQ(journal.Matching("buffer not large enough for command.").size(), 1u);
}

TEST(RunProcess, CapturesOutputWhenTheServersOwnStdoutIsClosed) {
  // With descriptor 1 free the pipe's read end becomes descriptor 1; the command must still
  // write into the pipe, not into a closed descriptor.
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  fflush(stdout);
  close(STDOUT_FILENO);
  Captured r = RunInto("echo hi", 64);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "hi\n");
  EXPECT_EQ(r.size, 3);
  EXPECT_TRUE(NoChildLeft());
}

TEST(RunProcess, ABoundedRunEndsAtItsTimeLimitWithEverythingTheCommandStarted) {
  testkit::TempDir dir;
  testkit::JournalCapture journal;
  const std::string pids = dir / "pids";
  // The shell and its sleeping child: both must go.
  const std::string hung =
      testkit::WriteFile(dir / "hung", "#!/bin/sh\necho partial\nsleep 30 &\necho $! > " + pids + "\nwait\n", 0755);
  const std::string lingering =
      testkit::WriteFile(dir / "lingering", "#!/bin/sh\necho 'version=1.2 +++'\nexec sleep 30\n", 0755);
  // Its output ends (stdout closed) but the command goes on: killed at the limit, yet the
  // output was read whole, so the run succeeds.
  const std::string silent =
      testkit::WriteFile(dir / "silent", "#!/bin/sh\necho done\nexec sleep 30 >&-\n", 0755);
  const struct {
    std::string command;
    const char* marker;
    int timeoutMs;
    BOOL ok;
    std::string text;
  } cases[] = {
      {hung, nullptr, 300, FALSE, "partial\n"},
      {lingering, " +++\n", 20000, TRUE, "version=1.2 +++\n"},  // done at its marker, not at the limit
      {silent, nullptr, 300, TRUE, "done\n"},
      {"echo quick", nullptr, 20000, TRUE, "quick\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto run = std::async(std::launch::async, [&] { return RunInto(c.command, 256, c.marker, c.timeoutMs); });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Captured r = run.get();
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.text, c.text);
    EXPECT_TRUE(NoChildLeft());
  }
  EXPECT_EQ(journal.Matching("command timed out after 300 ms").size(), 1u);
  const pid_t sleeper = static_cast<pid_t>(atol(testkit::ReadFile(pids).c_str()));
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(testkit::WaitUntil([&] { return kill(sleeper, 0) != 0; }, 5000)) << "the command's child still runs";
}
