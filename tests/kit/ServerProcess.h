// Real server processes for tests: started on free loopback ports, waited for by readiness
// (an accepted connection or a line of output), never by a blind sleep, and stopped with
// their exit status.
#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testkit {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
// True when 127.0.0.1:port accepts a connection now.
bool PortAccepts(int port);

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the program (argv[0] found on PATH when it has no '/') with extra "NAME=value"
  // environment entries. Its standard output and error go to a file that Output() reads.
  // The program is killed when the thread that started it ends (the test process included,
  // however it ends): start it from the test's own thread.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  // Waits until 127.0.0.1:port accepts, the process ends, or the time is up.
  bool WaitForPort(int port, int timeoutMs = 10000);
  // Waits until the output contains the text, the process ends, or the time is up.
  bool WaitForOutput(const std::string& text, int timeoutMs = 10000);
  // Everything the process has written so far.
  std::string Output() const;
  bool Running();
  pid_t Pid() const { return m_pid; }
  // Sends the signal and waits for the exit (SIGKILL after graceMs). Returns the wait status,
  // or -1 when nothing was running.
  int Stop(int signal = SIGTERM, int graceMs = 5000);
  // Waits for the process to end by itself; the wait status, or -1 on time-out.
  int Wait(int timeoutMs);

 private:
  pid_t m_pid = -1;
  int m_status = -1;
  std::string m_outputFile;
};

// The outcome of a program run to its end.
struct ProgramResult {
  int status = -1;     // exit status, -1 when it did not exit normally
  std::string output;  // standard output and error
};
// Runs a program (no shell; argv[0] found on PATH) with the given standard input, to its end.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "");

// memcached on a free loopback port, for as long as the object lives.
class Memcached {
 public:
  bool Start();
  void Stop() { m_process.Stop(); }
  // Kills it at once, as a crash would; Restart brings a fresh (empty) one up on the same port.
  void Kill() { m_process.Stop(SIGKILL); }
  bool Restart();
  int Port() const { return m_port; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

 private:
  ServerProcess m_process;
  int m_port = 0;
};

}  // namespace testkit
