// The whole stream server as a process of its own, beside the peers a recorder gives it: the
// SQL Server stand-in, a private memcached, the simulated live port (cameras 1-3, with the
// diagnostic port that lists them) and the simulated command services, each on a fixed free
// loopback port so that a peer can be killed and started again where the server expects it.
// Clients are raw loopback sockets with bounded waits; the server's threads and descriptors
// are read from /proc.
#pragma once

#include <dirent.h>
#include <sys/wait.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "HTTPCredentials.h"
#include "HTTPDaemonSupport.h"
#include "ServerProcess.h"
#include "TestKit.h"
#include "recorder/wire/CSimpleSocket.h"
#include "server/http/CRemoteSessionHTTP.h"

namespace rig {

using httpcredentials::Basic;
using testkit::WaitUntil;

// Entries of a /proc directory (threads under task/, descriptors under fd/).
inline int CountEntries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

struct Usage {
  int threads = -1;
  int fds = -1;
};

inline Usage UsageOf(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  return {CountEntries(base + "/task"), CountEntries(base + "/fd")};
}

// A peer started on a port chosen once, so that a restart lands where the server looks.
class Peer {
 public:
  bool Start(const std::vector<std::string>& argv, int port) {
    m_argv = argv;
    m_port = port;
    return Restart();
  }
  bool Restart() { return m_process.Start(m_argv) && m_process.WaitForPort(m_port, 20000); }
  void Kill() { m_process.Stop(SIGKILL); }
  int Port() const { return m_port; }

 private:
  std::vector<std::string> m_argv;
  int m_port = 0;
  testkit::ServerProcess m_process;
};

// One request on its own connection, read to the server's close or until `limit` bytes or
// the time are reached.
struct Reply {
  std::string head;
  std::string body;
  bool closed = false;
  long long firstByteMs = -1;  // time to the first byte of the reply
};

inline Reply Fetch(int port, const std::string& path, const std::string& credentials, size_t limit = 1 << 20,
                   int timeoutMs = 10000, const std::string& extraHeaders = "") {
  Reply r;
  int fd = httptest::ConnectFrom("127.0.0.1", port);
  if (fd < 0) return r;
  std::string request = "GET " + path + " HTTP/1.0\r\n";
  if (!credentials.empty()) request += "Authorization: Basic " + Basic(credentials) + "\r\n";
  request += extraHeaders + "\r\n";
  const auto start = std::chrono::steady_clock::now();
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const auto until = start + std::chrono::milliseconds(timeoutMs);
  std::string bytes;
  char buf[65536];
  while (bytes.size() < limit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t got = recv(fd, buf, sizeof buf, 0);
    if (got <= 0) {
      r.closed = true;
      break;
    }
    if (r.firstByteMs < 0)
      r.firstByteMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    bytes.append(buf, static_cast<size_t>(got));
  }
  close(fd);
  size_t at = bytes.find("\r\n\r\n");
  r.head = bytes.substr(0, at);
  if (at != std::string::npos) r.body = bytes.substr(at + 4);
  return r;
}

// Reads a live push a JPEG part at a time, from whatever carries it.
class FrameReader {
 public:
  virtual ~FrameReader() = default;
  // Waits up to timeoutMs for the next complete JPEG; true when one arrived.
  bool NextFrame(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    for (;;) {
      size_t end = m_buffer.find("\xff\xd9", m_scan);
      if (end != std::string::npos && m_buffer.find("\xff\xd8") < end) {
        m_buffer.erase(0, end + 2);
        m_scan = 0;
        ++m_frames;
        return true;
      }
      m_scan = m_buffer.size() > 1 ? m_buffer.size() - 1 : 0;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      const long got = Read(buf, sizeof buf, static_cast<int>(left));
      if (got < 0) return false;
      m_buffer.append(buf, static_cast<size_t>(got));
    }
  }
  int Frames() const { return m_frames; }
  // Drops every byte received so far, a picture half read included, so that the next frame
  // is one sent from now on. A reader that the wait for a byte ends (a relay one) is gone.
  void Discard() {
    char buf[65536];
    while (Read(buf, sizeof buf, 0) > 0) {
    }
    m_buffer.clear();
    m_scan = 0;
  }

 protected:
  // Up to size bytes within timeoutMs: 0 when none came, -1 once the connection is gone.
  virtual long Read(char* buf, size_t size, int timeoutMs) = 0;

 private:
  std::string m_buffer;
  size_t m_scan = 0;
  int m_frames = 0;
};

inline std::string LiveRequest(const std::string& path, const std::string& credentials) {
  return "GET " + path + " HTTP/1.0\r\nUser-Agent: Firefox\r\nAuthorization: Basic " + Basic(credentials) + "\r\n\r\n";
}

// A live push on a direct connection.
class LiveWatcher : public FrameReader {
 public:
  LiveWatcher(int port, const std::string& path, const std::string& credentials) {
    m_fd = httptest::ConnectFrom("127.0.0.1", port);
    const std::string request = LiveRequest(path, credentials);
    if (m_fd >= 0) send(m_fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~LiveWatcher() override {
    if (m_fd >= 0) close(m_fd);
  }
  LiveWatcher(const LiveWatcher&) = delete;
  LiveWatcher& operator=(const LiveWatcher&) = delete;

 protected:
  long Read(char* buf, size_t size, int timeoutMs) override {
    if (m_fd < 0) return -1;
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return 0;
    ssize_t got = recv(m_fd, buf, size, 0);
    if (got <= 0) {
      close(m_fd);
      m_fd = -1;
      return -1;
    }
    return got;
  }

 private:
  int m_fd = -1;
};

// A live push to a remote client behind the relay: the request goes as one transfer, the
// push comes back in continuous mode.
class RelayWatcher : public FrameReader {
 public:
  RelayWatcher(const std::string& serial, int relayPort, int httpPort, const std::string& path,
               const std::string& credentials) {
    const std::string address = "[T]" + serial + "@127.0.0.1:" + std::to_string(relayPort);
    std::string request = LiveRequest(path, credentials);
    m_socket.SetTimeOut(5000);
    m_open = m_socket.Connect(address.c_str(), static_cast<unsigned int>(httpPort)) &&
             m_socket.Send(request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size());
    if (m_open) m_socket.SetContinueTransferFlag(1);
  }
  bool Open() const { return m_open; }

 protected:
  // Small pieces: a push runs at several kilobytes per frame, so each fills in well within
  // the time; a piece that does not come ends the reader (the socket keeps a time-out), and
  // the caller makes a new one.
  long Read(char* buf, size_t, int timeoutMs) override {
    if (!m_open) return -1;
    m_socket.SetTimeOut(static_cast<unsigned int>(std::max(timeoutMs, 100)));
    const int got = m_socket.Receive(buf, kPiece, 0, 0);
    if (got <= 0) {
      m_open = false;
      return -1;
    }
    return got;
  }

 private:
  static constexpr int kPiece = 512;
  CSimpleSocket m_socket;
  bool m_open = false;
};

class StreamServerTest : public dbtest::DatabaseTest {
 protected:
  static constexpr const char* kPorts = "Orvex DVR\\IPPorts\\";

  void SetUp() override {
    DatabaseTest::SetUp();
    // ann sees camera 1 with every feature right; nora has every feature right and no camera.
    Seed({"user", "ann", "pw", "camera1", "100", "60", "61", "67", "90", "10900", "11000"});
    Seed({"user", "nora", "pw", "nocamera", "60", "61", "67", "90", "10900", "11000"});
    ASSERT_TRUE(m_memcached.Start());
    const int live = testkit::FreeLoopbackPort(), diagnostic = testkit::FreeLoopbackPort();
    ASSERT_TRUE(m_live.Start({testkit::Python3(), testkit::SourcePath("tools/live_sim.py"), "--port", std::to_string(live),
                              "--diagnostic-port", std::to_string(diagnostic), "--clips", testkit::BinaryPath("clips"),
                              "--channel", "0=h264", "--channel", "1=h265", "--channel", "2=mjpeg"},
                             live));
    ASSERT_TRUE(WaitUntil([&] { return testkit::PortAccepts(diagnostic); }, 10000));
    const int services = testkit::FreeLoopbackPort();
    ASSERT_TRUE(m_services.Start({testkit::Python3(), testkit::SourcePath("tools/local_services_sim.py"), "--port",
                                  std::to_string(services), "--log", m_dir / "services.jsonl"},
                                 services));
    SetSetting(kPorts, "Live", "dword:" + std::to_string(live));
    SetSetting(kPorts, "Diagnostic", "dword:" + std::to_string(diagnostic));
    for (const char* name : {"Data", "CameraControl", "SmartSearch"})
      SetSetting(kPorts, name, "dword:" + std::to_string(services));
    SetSetting("Orvex DVR\\", "MaxClients", "dword:" + std::to_string(MaxClients()));
    const std::string resources = testkit::InRoot(CRemoteSessionHTTP::RESOURCES_DIRECTORY);
    testkit::MakeDirs(resources);
    testkit::WriteFile(resources + "/viewer.html", "<html>viewer <!-- @LabelSiteName --></html>");
    testkit::WriteFile(dbtest::ConfigIniPath(), "[sql]\n");
    httptest::InstallCertificate();
    m_http = testkit::FreeLoopbackPort();
    BeforeServer();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(StartServer()) << m_server.Output();
  }
  void TearDown() override {
    if (m_server.Pid() <= 0) return;
    const int status = m_server.Stop(SIGTERM, 15000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The sanitizers' findings in the server count however the test went.
    const std::string out = m_server.Output();
    for (const char* finding : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"}) {
      const size_t at = out.find(finding);
      EXPECT_EQ(at, std::string::npos) << out.substr(at == std::string::npos ? 0 : at, 4000);
    }
  }

  virtual int MaxClients() const { return 100; }
  // Peers and settings of a test's own, before the server starts.
  virtual void BeforeServer() {}

  bool StartServer() {
    // Set here rather than passed: the kit's own defaults already stand in the environment.
    setenv("LSAN_OPTIONS", ("suppressions=" + testkit::SourcePath("tests/lsan.supp")).c_str(), 1);
    setenv("ORVEX_ENDPOINT_MEMCACHED", m_memcached.Address().c_str(), 1);
    setenv("ORVEX_ENDPOINT_HTTP", ("127.0.0.1:" + std::to_string(m_http)).c_str(), 1);
    for (std::string name : {"RTSP", "RTSPTUNNEL1", "RTSPTUNNEL2", "RTSPTUNNEL3"})
      setenv(("ORVEX_ENDPOINT_" + name).c_str(), ("127.0.0.1:" + std::to_string(testkit::FreeLoopbackPort())).c_str(), 1);
    const std::vector<std::string> env;
    if (!m_server.Start({testkit::BinaryPath("streamserver")}, env)) return false;
    EXPECT_TRUE(m_server.WaitForOutput("ORVEX Stream Server Service running", 30000));
    EXPECT_TRUE(m_server.WaitForPort(m_http, 10000)) << m_http;
    return m_server.Running() && testkit::PortAccepts(m_http);
  }

  // Waits until the server's threads and descriptors are at most the given ones.
  bool BackTo(const Usage& baseline, Usage& now, int timeoutMs) {
    return WaitUntil(
        [&] {
          now = UsageOf(m_server.Pid());
          return now.threads <= baseline.threads && now.fds <= baseline.fds;
        },
        timeoutMs);
  }

  testkit::TempDir m_dir;
  testkit::Memcached m_memcached;
  Peer m_live;
  Peer m_services;
  testkit::ServerProcess m_server;
  int m_http = 0;
};

}  // namespace rig
