// The simulated peers of tools/ (recorder services, relay) as child processes of a test:
// started on free loopback ports, ready once they print their READY line.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TestKit.h"

namespace simpeers {

class Sim {
 public:
  // script: relative to the source tree ("tools/recorder_sim.py"). True once READY.
  bool Start(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testkit::Python3(), testkit::SourcePath(script)};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!m_process.Start(argv) || !m_process.WaitForOutput("READY ", 20000)) return false;
    // The line may still be arriving: wait for its end too.
    for (int i = 0; i < 200 && m_process.Output().find('\n', m_process.Output().find("READY ")) == std::string::npos;
         ++i)
      m_process.WaitForOutput("\n", 100);
    std::string out = m_process.Output();
    std::istringstream line(out.substr(out.find("READY ") + 6));
    int port;
    while (line.peek() != '\n' && line >> port) m_ports.push_back(port);
    return !m_ports.empty();
  }
  int Port(size_t i = 0) const { return i < m_ports.size() ? m_ports[i] : 0; }
  std::string Output() const { return m_process.Output(); }

 private:
  testkit::ServerProcess m_process;
  std::vector<int> m_ports;
};

// The lines of a JSON-lines log that contain every one of the texts.
inline std::vector<std::string> LogLines(const std::string& path, const std::vector<std::string>& texts) {
  std::vector<std::string> found;
  std::istringstream in(testkit::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    bool all = true;
    for (const auto& t : texts) all = all && line.find(t) != std::string::npos;
    if (all) found.push_back(line);
  }
  return found;
}

}  // namespace simpeers
