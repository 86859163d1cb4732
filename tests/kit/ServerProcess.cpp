/*
 * Starts test servers as child processes and watches them until they exit. ServerProcess::Start
 * forks and execs with standard output and error sent to a per-start file under the sandbox root.
 * Running reaps the child with a non-blocking waitpid and keeps its status, and WaitForPort,
 * WaitForOutput, Wait and Stop all loop on Running with 5 ms pauses until a deadline. RunProgram
 * instead runs a program to its end through pipes and collects its output, and Memcached combines
 * a free port, a ServerProcess and WaitForPort.
 */
#include "ServerProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TestKit.h"

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;

// Readiness is polled at this pace; a test never waits longer than it must.
void Pause() { poll(nullptr, 0, 5); }

// Port 0 leaves the choice of port to the kernel at bind time.
sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

// The kernel assigns a port at bind, getsockname reads it back, and closing the socket frees it
// again, so another process may take it before the caller binds; Memcached::Start retries for this
// reason.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Each call opens a fresh connection and closes it at once, so a server sees a connect followed by
// an immediate close.
bool PortAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

ServerProcess::~ServerProcess() { Stop(); }

// Refuses to start a second child while one is tracked. The pid plus a static counter keeps output
// names apart, e.g. the second start in process 4242 writes server-4242-2.out.
bool ServerProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (argv.empty() || m_pid > 0) return false;
  static int counter = 0;
  m_outputFile = SysRoot() + "/server-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".out";
  int out = open(m_outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;

  // Everything the child needs is prepared before fork: it only calls async-signal-safe
  // functions until exec.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  // The child's environment is the current one with the extra entries appended after it.
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const auto& e : env) envStrings.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The parent's pid is taken before fork, so the child can tell whether the parent died before
  // prctl took effect; getppid then differs and the child exits with 127 instead of running on.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(out);
    return false;
  }
  if (pid == 0) {
    // A test process that ends without its destructors (an abort of a sanitizer, the kill
    // of a time-out) takes the process with it instead of leaving it running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(out, 1);
    dup2(out, 2);
    // The signal mask survives exec, so a signal blocked in the test thread, such as the SIGTERM
    // that Stop sends, would otherwise stay blocked in the server.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(out);
  m_pid = pid;
  m_status = -1;
  return true;
}

// When the child has exited, its status is stored and m_pid becomes -1, so later calls return
// false and Stop returns the stored status.
bool ServerProcess::Running() {
  if (m_pid <= 0) return false;
  int status;
  pid_t r = waitpid(m_pid, &status, WNOHANG);
  if (r == m_pid) {
    m_status = status;
    m_pid = -1;
    return false;
  }
  return true;
}

bool ServerProcess::WaitForPort(int port, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (PortAccepts(port)) return true;
    if (!Running()) return false;
    Pause();
  }
  return false;
}

// The output is read once more after the process ends, so text written just before exit is still
// found.
bool ServerProcess::WaitForOutput(const std::string& text, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (Output().find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    if (!Running()) return Output().find(text) != std::string::npos;
    Pause();
  }
}

std::string ServerProcess::Output() const {
  if (m_outputFile.empty()) return std::string();
  std::ifstream in(m_outputFile, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int ServerProcess::Wait(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Running()) {
    if (Clock::now() >= deadline) return -1;
    Pause();
  }
  return m_status;
}

// When nothing runs, this returns the last stored status, which is -1 if no child ever exited. If
// the signal is not obeyed within graceMs, SIGKILL follows with a further 5 s wait.
int ServerProcess::Stop(int signal, int graceMs) {
  if (!Running()) return m_status;
  kill(m_pid, signal);
  int status = Wait(graceMs);
  if (status == -1 && m_pid > 0) {
    kill(m_pid, SIGKILL);
    status = Wait(5000);
  }
  return status;
}

// Both pipes are O_CLOEXEC, so unused ends close at exec; dup2 clears that flag on descriptors 0,
// 1 and 2.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  if (argv.empty()) return {};
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return {};
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  ProgramResult r;
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return r;
  }
  // Input larger than the pipe would block against a program that does not read it; the
  // tests pass a few lines at most.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  close(in[1]);
  char buf[4096];
  ssize_t n;
  // Reading stops at end of file, which comes once every holder of the pipe's write end, the
  // program and any children it left running, has closed it; EINTR is retried.
  while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) r.output.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal is reported as -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool Memcached::Start() {
  // A port found free may be taken before memcached binds it: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = FreeLoopbackPort();
    if (Restart()) return true;
    m_process.Stop(SIGKILL);
  }
  return false;
}

// Uses the stored m_port, so after Kill a fresh memcached comes up at the same Address; -U 0 turns
// off its UDP port.
bool Memcached::Restart() {
  return m_process.Start({"memcached", "-l", "127.0.0.1", "-p", std::to_string(m_port), "-U", "0", "-m", "16", "-u",
                          "root"}) &&
         m_process.WaitForPort(m_port, 10000);
}

}  // namespace testkit
