// The simulated recorder command services (tools/local_services_sim.py) for one test: its port,
// its request log, and an optional reply table that replaces handlers by canned answers.
#pragma once

#include <string>
#include <vector>

#include "../recorder/SimPeers.h"
#include "TestKit.h"

class LocalServicesSim {
 public:
  // replies: a JSON reply table ("" for none).
  bool Start(const std::string& replies = "") {
    std::vector<std::string> args = {"--port", "0", "--log", m_dir / "log.jsonl"};
    if (!replies.empty()) args.insert(args.end(), {"--replies", testkit::WriteFile(m_dir / "replies.json", replies)});
    return m_sim.Start("tools/local_services_sim.py", args);
  }
  unsigned int Port() const { return static_cast<unsigned int>(m_sim.Port()); }
  // Logged requests of a command (their JSON lines).
  std::vector<std::string> Requests(const std::string& command) const {
    return simpeers::LogLines(m_dir / "log.jsonl", {"\"command\": \"" + command + "\""});
  }
  std::vector<std::string> AllRequests() const { return simpeers::LogLines(m_dir / "log.jsonl", {"\"command\": "}); }
  // Waits (bounded) until n requests of the command are logged: a sender that reads no reply
  // may return before the simulator has logged its request.
  std::vector<std::string> WaitRequests(const std::string& command, size_t n, int timeoutMs = 10000) const {
    std::vector<std::string> found;
    testkit::WaitUntil(
        [&] {
          found = Requests(command);
          return found.size() >= n;
        },
        timeoutMs);
    return found;
  }

 private:
  testkit::TempDir m_dir;
  simpeers::Sim m_sim;
};

// The "fields" object of a logged request, as the log wrote it.
inline std::string LoggedFields(const std::string& line) {
  size_t at = line.find("\"fields\": ");
  size_t end = line.find(", \"rows\"", at);
  if (at == std::string::npos || end == std::string::npos) return "";
  return line.substr(at + 10, end - at - 10);
}
