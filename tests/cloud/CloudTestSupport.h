// Fixture of the cloud-connect tests: the settings store (stand-in and memcached), the
// simulated cloud service and relay of tools/ as child processes, and bounded waits.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SettingsTestSupport.h"
#include "SimPeers.h"
#include "TestKit.h"
#include "common/settings/CRegistry.h"

namespace cloudtest {

constexpr const char* kFarlink = "Orvex DVR\\Farlink\\";
constexpr const char* kIPPorts = "Orvex DVR\\IPPorts\\";

// Polls the condition every few milliseconds until it holds or the time is up.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
  return testkit::WaitUntil(condition, timeoutMs);
}

inline int CountLines(const std::string& path, const std::vector<std::string>& texts) {
  return static_cast<int>(simpeers::LogLines(path, texts).size());
}

class CloudTest : public settingstest::SettingsTest {
 protected:
  void SetFarlink(const char* name, unsigned int value) { CRegistry(294).WriteValue(name, value); }
  void SetFarlink(const char* name, const char* value) { CRegistry(294).WriteValue(name, value); }
  void SetPort(const char* name, unsigned int value) { CRegistry(272).WriteValue(name, value); }
  std::string Farlink(const char* name) { return Stored(kFarlink, name); }

  // The cloud simulator with its log in the sandbox; the hosted list points at it.
  bool StartCloud(std::vector<std::string> args = {}) {
    m_cloudLog = m_dataDir / "cloud.log";
    args.insert(args.end(), {"--log", m_cloudLog});
    if (!m_cloud.Start("tools/cloud_sim.py", args)) return false;
    SetFarlink("HostedServerList", ("127.0.0.1:" + std::to_string(m_cloud.Port()) + ";").c_str());
    return true;
  }
  bool StartRelay(std::vector<std::string> args = {}) {
    m_relayLog = m_dataDir / "relay.log";
    args.insert(args.end(), {"--log", m_relayLog});
    return m_relay.Start("tools/relay_full_sim.py", args);
  }
  // The recorder's local services (tools/recorder_sim.py) answering with the given replies
  // (JSON), logging to services.log in the sandbox; the data port points at them.
  bool StartRecorderServices(const std::string& repliesJson) {
    m_servicesLog = m_dataDir / "services.log";
    const std::string replies = testkit::WriteFile(m_dataDir / "replies.json", repliesJson);
    if (!m_services.Start("tools/recorder_sim.py", {"--replies", replies, "--log", m_servicesLog})) return false;
    SetPort("Data", static_cast<unsigned int>(m_services.Port()));
    return true;
  }
  // Lines of the cloud log (one request each) holding every text.
  std::vector<std::string> CloudRequests(const std::vector<std::string>& texts) {
    return simpeers::LogLines(m_cloudLog, texts);
  }
  bool WaitCloudRequests(const std::vector<std::string>& texts, int n, int timeoutMs = 10000) {
    return WaitFor([&] { return static_cast<int>(CloudRequests(texts).size()) >= n; }, timeoutMs);
  }
  bool WaitRelayEvents(const std::vector<std::string>& texts, int n, int timeoutMs = 10000) {
    return WaitFor([&] { return CountLines(m_relayLog, texts) >= n; }, timeoutMs);
  }

  simpeers::Sim m_cloud;
  simpeers::Sim m_relay;
  simpeers::Sim m_services;
  std::string m_cloudLog;
  std::string m_servicesLog;
  std::string m_relayLog;
};

}  // namespace cloudtest
