#include "compat/system/RunProcess.h"

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "compat/system/Logger.h"

extern char** environ;

namespace {

constexpr size_t kCommandMax = 512;
constexpr int kMaxWords = 31;

// Everything the child needs, made before the fork: between fork and exec the child of a
// threaded process may only call async-signal-safe functions (no allocation, no logging).
struct ExecPlan {
  char command[kCommandMax];
  char* argv[kMaxWords + 1];
  std::vector<std::string> candidates;  // where to look for the program, in PATH order
  std::vector<const char*> candidatePtrs;
  std::vector<const char*> shellArgv;  // for a file without a binary format: run by /bin/sh
};

bool MakePlan(const char* command, ExecPlan& plan) {
  const size_t length = strlen(command);
  if (length >= kCommandMax) ORVEX_LOG_E("buffer not large enough for command.");
  const size_t keep = length < kCommandMax ? length : kCommandMax - 1;
  memcpy(plan.command, command, keep);
  plan.command[keep] = '\0';
  plan.command[strcspn(plan.command, "\r\n")] = '\0';

  int words = 0;
  char* p = plan.command;
  while (*p && words < kMaxWords) {
    while (*p == ' ' || *p == '\t') *p++ = '\0';
    if (!*p) break;
    plan.argv[words++] = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  if (*p) *p = '\0';  // words beyond the 31st are dropped
  plan.argv[words] = nullptr;
  if (words == 0) return false;

  const std::string program = plan.argv[0];
  if (program.find('/') != std::string::npos) {
    plan.candidates.push_back(program);
  } else {
    const char* path = getenv("PATH");
    if (!path) path = "/bin:/usr/bin";
    for (const char* dir = path;;) {
      const char* end = strchr(dir, ':');
      const size_t n = end ? (size_t)(end - dir) : strlen(dir);
      std::string candidate = n ? std::string(dir, n) : std::string(".");
      candidate += '/';
      candidate += program;
      plan.candidates.push_back(std::move(candidate));
      if (!end) break;
      dir = end + 1;
    }
  }
  for (const std::string& c : plan.candidates) plan.candidatePtrs.push_back(c.c_str());
  plan.shellArgv.push_back("/bin/sh");
  plan.shellArgv.push_back(nullptr);  // the candidate that had no binary format
  for (int i = 1; i < words; ++i) plan.shellArgv.push_back(plan.argv[i]);
  plan.shellArgv.push_back(nullptr);
  return true;
}

// The child, after fork: async-signal-safe calls only, _exit on every failure. On failure
// the errno of the exec goes to the parent through the report pipe.
[[noreturn]] void RunChild(ExecPlan& plan, int outWrite, int outRead, int reportWrite, bool ownGroup) {
  // A bounded run kills the command with everything it started: they share a new group.
  if (ownGroup) setpgid(0, 0);
  // The server blocks its stop signals and ignores SIGPIPE; a command starts with neither.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);

  // The read end goes first: in a process whose standard output was closed it may itself be
  // descriptor 1, and closing it after the dup2 would close the command's output again.
  close(outRead);
  int rc;
  if (outWrite == STDOUT_FILENO) {
    rc = fcntl(STDOUT_FILENO, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
  } else {
    do {
      rc = dup2(outWrite, STDOUT_FILENO);
    } while (rc < 0 && errno == EINTR);
  }
  int error = 0;
  if (rc < 0) {
    error = errno;
  } else {
    if (outWrite != STDOUT_FILENO) close(outWrite);
    error = ENOENT;
    for (size_t i = 0; i < plan.candidatePtrs.size(); ++i) {
      const char* file = plan.candidatePtrs[i];
      execve(file, plan.argv, environ);
      if (errno == ENOEXEC) {
        plan.shellArgv[1] = file;
        execve("/bin/sh", const_cast<char* const*>(plan.shellArgv.data()), environ);
      }
      // Like execvp: a missing file lets the search go on; a found but refused file is the
      // error to report if nothing else runs.
      if (errno != ENOENT && errno != ENOTDIR) error = errno;
      if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) break;
    }
  }
  ssize_t n;
  do {
    n = write(reportWrite, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  _exit(1);
}

void Reap(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

using Clock = std::chrono::steady_clock;

// Milliseconds left before the deadline (0 when passed); -1 without one.
int Left(bool bounded, Clock::time_point deadline) {
  if (!bounded) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 0x7FFFFFFF)) : 0;
}

// Reaps the child if it ends before the deadline.
bool ReapBefore(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void KillGroup(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  Reap(pid);
}

}  // namespace

BOOL RunProcess(const char* command, char* out, int* size, const char* stopMarker, int timeoutMs) {
  const bool bounded = timeoutMs >= 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  if (!out || !size || *size <= 0) {
    ORVEX_LOG_E("Invalid output size address or output_buf_size");
    return FALSE;
  }
  const size_t bufferSize = (size_t)*size;
  const size_t capacity = bufferSize - 1;  // the last byte is kept for the terminator
  memset(out, 0, bufferSize);

  ExecPlan plan;
  if (!command || !MakePlan(command, plan)) {
    ORVEX_LOG_E("execve fail for command: %s", command ? command : "");
    *size = 0;
    return FALSE;
  }

  int outPipe[2];
  int reportPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    ORVEX_LOG_E("could not create pipes");
    *size = 0;
    return FALSE;
  }
  if (pipe2(reportPipe, O_CLOEXEC) != 0) {
    ORVEX_LOG_E("could not create pipes");
    close(outPipe[0]);
    close(outPipe[1]);
    *size = 0;
    return FALSE;
  }

  const pid_t pid = fork();
  if (pid < 0) {
    ORVEX_LOG_E("Fork fail for command: %s", command);
    close(outPipe[0]);
    close(outPipe[1]);
    close(reportPipe[0]);
    close(reportPipe[1]);
    *size = 0;
    return FALSE;
  }
  if (pid == 0) RunChild(plan, outPipe[1], outPipe[0], reportPipe[1], bounded);
  if (bounded) setpgid(pid, pid);  // also here: the kill may come before the child's own call

  close(outPipe[1]);
  close(reportPipe[1]);
  // The report pipe closes on a successful exec and carries the errno of a failed one.
  int execError = 0;
  ssize_t n;
  do {
    n = read(reportPipe[0], &execError, sizeof execError);
  } while (n < 0 && errno == EINTR);
  close(reportPipe[0]);
  if (n == (ssize_t)sizeof execError) {
    ORVEX_LOG_E("execve fail for command: %s", command);
    close(outPipe[0]);
    Reap(pid);
    *size = 0;
    return FALSE;
  }

  const std::string marker = stopMarker ? stopMarker : "";
  std::string tail;  // the end of the output so far, for a marker split across reads
  size_t total = 0;
  bool readError = false;
  bool stoppedEarly = false;
  bool timedOut = false;
  char chunk[4096];
  for (;;) {
    if (bounded) {
      struct pollfd p = {outPipe[0], POLLIN, 0};
      const int ready = poll(&p, 1, Left(bounded, deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        timedOut = true;
        break;
      }
    }
    n = read(outPipe[0], chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      readError = true;
      break;
    }
    if (n == 0) break;
    // Into the buffer at offset total modulo its capacity, wrapping over the beginning.
    for (ssize_t done = 0; done < n && capacity > 0;) {
      const size_t at = (total + done) % capacity;
      const size_t run = std::min(capacity - at, (size_t)(n - done));
      memcpy(out + at, chunk + done, run);
      done += (ssize_t)run;
    }
    total += (size_t)n;
    if (!marker.empty()) {
      tail.append(chunk, (size_t)n);
      if (tail.find(marker) != std::string::npos) {
        stoppedEarly = true;
        break;
      }
      if (tail.size() >= marker.size()) tail.erase(0, tail.size() - (marker.size() - 1));
    }
    if (chunk[n - 1] == '\0') {
      stoppedEarly = true;
      break;
    }
  }
  close(outPipe[0]);

  if (timedOut) {
    KillGroup(pid);
    ORVEX_LOG_E("command timed out after %d ms: %s", timeoutMs, command);
    *size = (int)std::min(total, (size_t)0x7FFFFFFF);
    out[std::min(total, capacity)] = '\0';
    return FALSE;
  }
  if (bounded) {
    // The output is complete: what the command still does is not waited for beyond the
    // deadline (and not at all once its marker came).
    if (stoppedEarly || readError || !ReapBefore(pid, deadline)) KillGroup(pid);
  } else if (stoppedEarly || readError) {
    // The child may go on running (or be blocked writing until it sees the pipe closed):
    // it is reaped when it ends, without holding up the caller.
    try {
      std::thread([pid] { Reap(pid); }).detach();
    } catch (const std::system_error&) {
      int status;
      waitpid(pid, &status, WNOHANG);
    }
  } else {
    Reap(pid);
  }

  *size = (int)std::min(total, (size_t)0x7FFFFFFF);
  out[std::min(total, capacity)] = '\0';
  if (readError) {
    ORVEX_LOG_E("Could not read child stdout");
    return FALSE;
  }
  return total <= capacity ? TRUE : FALSE;
}
