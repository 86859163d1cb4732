// The tunnel end to end for tests: the simulated cloud and relay, the recorder's tunnel client
// logged on with a fixed serial, a local service the tunnel reaches, and the remote client
// (tools/tunnel_probe.py, whose session cipher is python3-cryptography's AES).
#pragma once

#include <atomic>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "CloudTestSupport.h"
#include "LoopbackListener.h"
#include "cloud/CNATTraversalDVR.h"

namespace cloudtest {

constexpr const char* kSerial = "RECORDER01";

// A local service on 127.0.0.1: echoes what it gets, or sends a payload and closes, or
// answers a request (read up to its blank line) with the payload and closes. Each connection
// on its own thread; everything received is kept (in arrival order across connections).
class Target {
 public:
  enum Mode { Echo, Send, Answer };
  explicit Target(Mode mode = Echo, std::string payload = "")
      : m_echo(mode == Echo), m_answer(mode == Answer), m_payload(std::move(payload)) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(m_fd, 16) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
  }
  ~Target() {
    m_stop = true;
    m_thread.join();
    close(m_fd);
  }
  int Port() const { return m_port; }
  std::string Received() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_received;
  }
  int Connections() const { return m_connections; }

 private:
  bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
  }
  void Run() {
    std::vector<std::thread> connections;
    while (!m_stop) {
      if (!Readable(m_fd)) continue;
      int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++m_connections;
      connections.emplace_back([this, fd] { Serve(fd); });
    }
    for (auto& t : connections) t.join();
  }
  void Serve(int fd) {
    if (!m_echo && !m_answer) LoopbackListener::WriteAll(fd, m_payload);
    char buf[65536];
    std::string request;
    while (!m_stop && (m_echo || m_answer)) {
      if (!Readable(fd)) continue;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        m_received.append(buf, static_cast<size_t>(n));
      }
      if (m_answer) {
        request.append(buf, static_cast<size_t>(n));
        if (request.find("\r\n\r\n") == std::string::npos) continue;
        LoopbackListener::WriteAll(fd, m_payload);
        break;
      }
      if (!LoopbackListener::WriteAll(fd, std::string(buf, static_cast<size_t>(n)))) break;
    }
    close(fd);
  }
  int m_fd = -1;
  int m_port = 0;
  bool m_echo;
  bool m_answer;
  std::string m_payload;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::mutex m_lock;
  std::string m_received;
  std::thread m_thread;
};

class TunnelTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    ASSERT_TRUE(StartRelay({"--heartbeat-ms", "200", "--session-wait", "5", "--logon-wait", "2"}));
    ASSERT_TRUE(StartCloud({"--relay", "127.0.0.1:" + std::to_string(m_relay.Port())}));
    CRegistry(2).WriteValue("DVRGUID", kSerial);
    SetFarlink("RelayServerInterval", 1000u);
  }
  void TearDown() override { m_client.reset(); }

  // The tunnel client, logged on.
  void Connect(const char* alias = "shop") {
    m_client = std::make_unique<CNATTraversalDVR>();
    m_client->Alias(alias);
    ASSERT_EQ(m_client->StartStop(1, 1), 1);
    ASSERT_TRUE(WaitRelayEvents({"\"event\": \"LOGI\""}, 1));
  }
  // Lets the tunnel reach port under the given service name.
  void Allow(const char* service, int port) {
    SetPort(service, static_cast<unsigned int>(port));
    SetPort((std::string(service) + "Enabled").c_str(), 1u);
  }
  // Runs the remote client's steps against a wanted port; its output.
  testkit::ProgramResult Probe(int port, const std::vector<std::string>& steps, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {testkit::Python3(), testkit::SourcePath("tools/tunnel_probe.py"), "--relay",
                                     std::to_string(m_relay.Port()), "--serial", kSerial, "--port",
                                     std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), steps.begin(), steps.end());
    return testkit::RunProgram(argv);
  }

  std::unique_ptr<CNATTraversalDVR> m_client;
};

}  // namespace cloudtest
