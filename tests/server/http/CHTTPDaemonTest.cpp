#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <vector>

#include "HTTPDaemonSupport.h"
#include "ServerProcess.h"
#include "TestKit.h"
#include "common/system/CPerfmonDataEx.h"
#include "server/http/CHTTPDThrottleControl.h"
#include "server/http/CSessionThreads.h"

using namespace httptest;

namespace {

long MsSince(std::chrono::steady_clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

}  // namespace

TEST(HTTPDaemon, FirstBytesDecideTheProtocol) {
  InstallCertificate();
  TestDaemon daemon(1000);
  ASSERT_TRUE(daemon.Start());
  const std::string get = "GET / HTTP/1.0\r\n\r\n";
  // An SSLv2-format client hello (record length, type 1, version 3.1).
  const std::string sslv2 = std::string("\x80\x2e\x01\x03\x01\x00\x15\x00\x00\x00\x10", 11) + std::string(32, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> parts;  // sent one after another, the next once the previous arrived
    bool replyHere;                  // from this host: a plain reply; else closed with nothing
    bool replyElsewhere;             // the same from another address
  };
  const Case cases[] = {
      {"GET", {get}, true, true},
      {"HHH", {"HHH / x\r\n\r\n"}, true, true},
      {"SSLv2 hello", {sslv2}, false, false},
      {"XYZ", {"XYZ / HTTP/1.0\r\n\r\n"}, false, false},
      {"GE then the rest", {"GE", "T / HTTP/1.0\r\n\r\n"}, true, false},  // elsewhere five bytes or fewer decide
  };
  for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(source) + " " + c.name);
      const bool reply = std::string(source) == "127.0.0.1" ? c.replyHere : c.replyElsewhere;
      int fd = ConnectFrom(source, daemon.LocalPort());
      ASSERT_GE(fd, 0);
      for (size_t i = 0; i < c.parts.size(); ++i) {
        // A later part may find the connection already refused.
        ssize_t sent = send(fd, c.parts[i].data(), c.parts[i].size(), MSG_NOSIGNAL);
        if (i == 0) {
          ASSERT_EQ(sent, static_cast<ssize_t>(c.parts[i].size()));
        }
        // The next part only after the server has looked at this one.
        if (i + 1 < c.parts.size()) {
          pollfd p{fd, POLLIN, 0};
          poll(&p, 1, 300);
        }
      }
      Outcome o = ReadToEnd(fd, 5000);
      close(fd);
      EXPECT_TRUE(o.closed);
      if (reply) {
        EXPECT_EQ(o.bytes.rfind("HTTP/1.0 200 OK", 0), 0u) << o.bytes;
        EXPECT_NE(o.bytes.find("tls=0"), std::string::npos);
      } else {
        EXPECT_EQ(o.bytes, "");
      }
    }
  }
  // A TLS client hello: a TLS session from elsewhere, plain (and so no handshake) from this host.
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    TlsClient tls(ConnectFrom("127.0.0.2", daemon.LocalPort()), version);
    ASSERT_TRUE(tls.Handshake());
    ASSERT_TRUE(tls.Write(get));
    std::string reply = tls.ReadAll();
    EXPECT_NE(reply.find("tls=1"), std::string::npos) << reply;
    EXPECT_TRUE(tls.CleanEnd());
    TlsClient local(ConnectFrom("127.0.0.1", daemon.LocalPort()), version);
    EXPECT_FALSE(local.Handshake());
  }
}

TEST(HTTPDaemon, TLSRequestInSeveralRecordsThenHalfCloseIsAnswered) {
  InstallCertificate();
  TestDaemon daemon;
  ASSERT_TRUE(daemon.Start());
  const std::vector<std::vector<std::string>> splits = {
      {"GET / HTTP/1.0\r\n", "\r\n"},
      {"GET / HTTP/1.0\r\nHost: a\r\n", "User-Agent: t\r\n", "\r\n"},
      {"G", "ET / HTTP/1.0\r", "\n\r", "\n"},
  };
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const auto& pieces : splits) {
      SCOPED_TRACE(std::to_string(version) + " in " + std::to_string(pieces.size()) + " records");
      TlsClient tls(ConnectFrom("127.0.0.2", daemon.LocalPort()), version);
      ASSERT_TRUE(tls.Handshake());
      ASSERT_TRUE(tls.WriteRecordsThenHalfClose(pieces));
      std::string reply = tls.ReadAll();
      EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK", 0), 0u) << reply;
      EXPECT_NE(reply.find("tls=1"), std::string::npos) << reply;
    }
  }
}

TEST(HTTPDaemon, OpenSSLClientCompletesBothVersions) {
  InstallCertificate();
  TestDaemon daemon;
  ASSERT_TRUE(daemon.Start());
  for (const char* version : {"-tls1_3", "-tls1_2"}) {
    SCOPED_TRACE(version);
    auto r = testkit::RunProgram({"timeout", "20", "openssl", "s_client", "-bind", "127.0.0.2:0", "-connect",
                                  "127.0.0.1:" + std::to_string(daemon.LocalPort()), version, "-ign_eof", "-quiet"},
                                 "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("HTTP/1.0 200 OK"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("tls=1"), std::string::npos) << r.output;
  }
}

TEST(HTTPDaemon, LargeReplyReachesASlowTLSReaderWhole) {
  InstallCertificate();
  TestDaemon daemon;
  ASSERT_TRUE(daemon.Start());
  int fd = ConnectFrom("127.0.0.2", daemon.LocalPort());
  int window = 65536;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  TlsClient tls(fd, TLS1_3_VERSION);
  ASSERT_TRUE(tls.Handshake());
  ASSERT_TRUE(tls.Write("GET /big HTTP/1.0\r\n\r\n"));
  // Far more than the socket buffers hold: the server must wait for the reader many times.
  std::string reply = tls.ReadAll(4096);
  size_t body = reply.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(reply.size() - body - 4, static_cast<size_t>(kBigBody) + 5);
  EXPECT_TRUE(tls.CleanEnd());
}

TEST(HTTPDaemon, SilentAndHalfSpokenClientsDelayNobody) {
  InstallCertificate();
  TestDaemon daemon(20000);
  ASSERT_TRUE(daemon.Start());
  int silent = ConnectFrom("127.0.0.2", daemon.LocalPort());
  int half = ConnectFrom("127.0.0.2", daemon.LocalPort());
  const char header[] = "\x16\x03\x01\x02\x00\x01";  // a TLS record header, then nothing
  ASSERT_EQ(send(half, header, 6, MSG_NOSIGNAL), 6);
  ASSERT_TRUE(WaitUntil([&] { return daemon.built.load() == 2; }, 5000));
  auto start = std::chrono::steady_clock::now();
  for (const char* source : {"127.0.0.2", "127.0.0.1"}) {
    int fd = ConnectFrom(source, daemon.LocalPort());
    ASSERT_EQ(send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 18);
    Outcome o = ReadToEnd(fd, 5000);
    close(fd);
    EXPECT_NE(o.bytes.find("tls=0"), std::string::npos) << source;
  }
  EXPECT_LT(MsSince(start), 2000);
  close(silent);
  close(half);
}

TEST(HTTPDaemon, SlotsAreLimitedAndReused) {
  TestDaemon daemon(20000);
  ASSERT_TRUE(daemon.Start(2));
  int a = ConnectFrom("127.0.0.1", daemon.LocalPort());
  int b = ConnectFrom("127.0.0.1", daemon.LocalPort());
  ASSERT_TRUE(WaitUntil([&] { return daemon.SessionCount() == 2; }, 5000));
  EXPECT_EQ(daemon.GetConnectionID(), -1);
  int c = ConnectFrom("127.0.0.1", daemon.LocalPort());
  Outcome third = ReadToEnd(c, 5000);
  EXPECT_TRUE(third.closed);
  EXPECT_EQ(third.bytes, "");
  close(c);

  // The first session ends; its slot (the lowest) is free again.
  close(a);
  ASSERT_TRUE(WaitUntil([&] { return daemon.SessionCount() == 1; }, 5000));
  EXPECT_EQ(daemon.GetConnectionID(), 0);
  int d = ConnectFrom("127.0.0.1", daemon.LocalPort());
  ASSERT_EQ(send(d, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 18);
  Outcome fourth = ReadToEnd(d, 5000);
  EXPECT_NE(fourth.bytes.find("200 OK"), std::string::npos);
  close(d);
  close(b);
  daemon.MaxConnections(0);
  EXPECT_EQ(daemon.SessionCount(), 0);
}

// One remote address opens connections that send half a request line and wait: it gets half
// the table and no more, so a client from another address is still served, and so is this
// host, which is never limited.
TEST(HTTPDaemon, OneAddressCannotHoldEverySlot) {
  TestDaemon daemon(20000);
  ASSERT_TRUE(daemon.Start(10));
  ASSERT_EQ(daemon.PerAddressLimit(), 5);
  std::vector<int> attackers;
  for (int i = 0; i < 10; ++i) {
    int fd = ConnectFrom("127.0.0.2", daemon.LocalPort());
    ASSERT_GE(fd, 0);
    send(fd, "GET /xml HT", 11, MSG_NOSIGNAL);
    attackers.push_back(fd);
  }
  ASSERT_TRUE(WaitUntil([&] { return daemon.built.load() == 5; }, 5000)) << daemon.built.load();
  // The connections beyond the share are closed unanswered.
  int cutOff = 0;
  for (int fd : attackers) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      Outcome o = ReadToEnd(fd, 2000);
      EXPECT_EQ(o.bytes, "");
      cutOff += o.closed ? 1 : 0;
    }
  }
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (int fd : attackers) {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 0) > 0 && ReadToEnd(fd, 100).closed) ++cutOff;
        }
        return cutOff >= 5;
      },
      5000));
  for (const char* source : {"127.0.0.3", "127.0.0.1"}) {
    int fd = ConnectFrom(source, daemon.LocalPort());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 18);
    Outcome o = ReadToEnd(fd, 5000);
    close(fd);
    EXPECT_NE(o.bytes.find("200 OK"), std::string::npos) << source;
  }
  EXPECT_EQ(daemon.built.load(), 7);
  // This host fills the rest of the table and beyond the share.
  std::vector<int> local;
  for (int i = 0; i < 5; ++i) local.push_back(ConnectFrom("127.0.0.1", daemon.LocalPort()));
  EXPECT_TRUE(WaitUntil([&] { return daemon.SessionCount() == 10; }, 5000)) << daemon.SessionCount();
  for (int fd : attackers) close(fd);
  for (int fd : local) close(fd);
  daemon.MaxConnections(0);
}

namespace {

// Sessions that cannot run, as when descriptors or threads run out.
class NoStopEventSession : public EchoSession {
 public:
  NoStopEventSession(long id, CHTTPDaemon* daemon) : EchoSession(id, daemon, 2000) {
    CloseHandle(m_hStopEvent);
    m_hStopEvent = nullptr;
  }
};
class NoThreadSession : public EchoSession {
 public:
  NoThreadSession(long id, CHTTPDaemon* daemon) : EchoSession(id, daemon, 2000) {}
  int StartThread() override { return 0; }
};

class FailingDaemon : public TestDaemon {
 public:
  std::atomic<int> failure{0};  // 0 none, 1 no stop event, 2 no thread

 protected:
  CRemoteSession* NewSession(long id) override {
    if (failure == 1) return new NoStopEventSession(id, this);
    if (failure == 2) return new NoThreadSession(id, this);
    return TestDaemon::NewSession(id);
  }
};

}  // namespace

TEST(HTTPDaemon, ASessionThatCannotRunIsClosedAndFreesItsSlotAtOnce) {
  FailingDaemon daemon;
  ASSERT_TRUE(daemon.Start(1));
  for (int failure : {1, 2, 1}) {
    SCOPED_TRACE(failure);
    daemon.failure = failure;
    int fd = ConnectFrom("127.0.0.1", daemon.LocalPort());
    ASSERT_GE(fd, 0);
    Outcome o = ReadToEnd(fd, 5000);
    close(fd);
    EXPECT_TRUE(o.closed);
    EXPECT_EQ(daemon.SessionCount(), 0);
  }
  // The one slot serves the next client.
  daemon.failure = 0;
  int fd = ConnectFrom("127.0.0.1", daemon.LocalPort());
  ASSERT_EQ(send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 18);
  EXPECT_NE(ReadToEnd(fd, 5000).bytes.find("200 OK"), std::string::npos);
  close(fd);
  daemon.MaxConnections(0);
}

TEST(HTTPDaemon, EndedSessionsMakeRoomForANewConnectionAtOnce) {
  TestDaemon daemon;
  ASSERT_TRUE(daemon.Start(1));
  // One slot, requests one after another: each finds the slot of the one before it held by
  // an ended session, which the monitor would release only within the next second.
  int refused = 0;
  for (int served = 0; served < 5 && refused < 50;) {
    int fd = ConnectFrom("127.0.0.1", daemon.LocalPort());
    ASSERT_GE(fd, 0);
    // A refused connection may already be closed (reset) when the request goes out.
    const bool sent = send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL) == 18;
    Outcome o = sent ? ReadToEnd(fd, 5000) : Outcome{};
    close(fd);
    if (o.bytes.find("200 OK") != std::string::npos)
      ++served;
    else
      ++refused;
  }
  // A refusal can only come from the instant between a session closing its socket and
  // marking itself ended (longer on a loaded machine); without the release every request
  // after the first would be refused until the monitor's next round, exhausting the tries.
  EXPECT_LE(refused, 10);
  daemon.MaxConnections(0);
}

TEST(HTTPDaemon, AnEndedSessionIsReleasedWithoutWaitingForTheMonitor) {
  TestDaemon daemon;
  ASSERT_TRUE(daemon.Start(4));
  // The monitor releases ended sessions once a second: a release within a quarter of that
  // after nearly every request is the session's own doing.
  int releasedSoon = 0;
  for (int i = 0; i < 5; ++i) {
    int fd = ConnectFrom("127.0.0.1", daemon.LocalPort());
    ASSERT_EQ(send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 18);
    Outcome o = ReadToEnd(fd, 5000);
    close(fd);
    ASSERT_NE(o.bytes.find("200 OK"), std::string::npos);
    if (WaitUntil([&] { return daemon.SessionCount() == 0; }, 250)) ++releasedSoon;
    ASSERT_TRUE(WaitUntil([&] { return daemon.SessionCount() == 0; }, 5000));
  }
  EXPECT_GE(releasedSoon, 4);
  EXPECT_EQ(daemon.ReleasedCount(), 5);
  daemon.MaxConnections(0);
}

// A stopped daemon leaves none of its request threads behind, idle ones included: each ends
// (and frees its per-thread library state) now, not when its idle time runs out or never.
TEST(HTTPDaemon, StoppingEndsTheIdleRequestThreads) {
  TestDaemon daemon;
  ASSERT_TRUE(daemon.Start(8));
  std::vector<int> open;
  for (int i = 0; i < 4; ++i) open.push_back(ConnectFrom("127.0.0.1", daemon.LocalPort()));
  ASSERT_TRUE(WaitUntil([&] { return daemon.SessionCount() == 4; }, 5000)) << daemon.SessionCount();
  for (int fd : open) {
    ASSERT_EQ(send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 18);
    EXPECT_NE(ReadToEnd(fd, 5000).bytes.find("200 OK"), std::string::npos);
    close(fd);
  }
  ASSERT_TRUE(WaitUntil([&] { return daemon.SessionCount() == 0; }, 5000));
  EXPECT_GE(CSessionThreads::ThreadCount(), 1u);  // idle, waiting for the next session
  daemon.Listening(0);
  EXPECT_EQ(CSessionThreads::ThreadCount(), 0u);
  daemon.MaxConnections(0);
}

TEST(HTTPDaemon, ThroughputLimiter) {
  struct Clocked : CHTTPDThrottleControl {
    using CHTTPDThrottleControl::CHTTPDThrottleControl;
    DWORD now = 0;
    DWORD Now() override { return now; }
  };
  struct Case {
    const char* name;
    unsigned int mib;  // limit, MiB/s
    DWORD start;       // tick of the first sample
    int samples;
    DWORD stepMs;      // between samples
    unsigned int bytes;
    DWORD nowAfter;    // now = last sample + this
    int delay;
  };
  const std::vector<Case> cases = {
      {"128 samples are never delayed", 1, 10000, 128, 0, 1u << 30, 1, 0},
      {"under the limit", 10, 10000, 200, 10, 10000, 10, 0},
      {"over the limit", 1, 10000, 200, 10, 100000, 10, 1},
      {"more than 4 MiB in the window", 10, 10000, 200, 20, 1u << 20, 20, 1},
      {"whole 4 GiB in the window", 4095, 10000, 200, 20, 0xFFFFFFFFu, 20, 1},
      {"in the first seconds after start", 1, 0, 200, 5, 100000, 5, 1},
      {"across the tick's wrap", 1, 0xFFFFFF00u, 200, 5, 100000, 5, 1},
      {"all samples older than the window", 1, 10000, 200, 1, 100000, 6000, 0},
      {"no time since the oldest sample", 1, 10000, 200, 0, 100000, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clocked limiter(c.mib);
    limiter.now = c.start;
    for (int i = 0; i < c.samples; ++i) {
      limiter.AddSample(c.bytes);
      if (i + 1 < c.samples) limiter.now += c.stepMs;
    }
    limiter.now += c.nowAfter;
    EXPECT_EQ(limiter.IsNeedDelay(), c.delay);
    EXPECT_EQ(limiter.Process(1), c.delay);
  }
  // Fewer than six samples inside the window, after many old ones: no delay.
  Clocked few(1);
  for (int i = 0; i < 200; ++i) few.AddSample(100000);
  few.now = 10000;
  for (int i = 0; i < 5; ++i) few.AddSample(100000);
  few.now += 1;
  EXPECT_EQ(few.IsNeedDelay(), 0);
}

TEST(HTTPDaemon, MemoryHighFromAvailableMemory) {
  StructPerfmonDataEx busy{};
  busy.nCommittedKBytes = 7900000;  // commit figures alone would say "high"
  busy.nCommitLimitKBytes = 8000000;
  struct Case {
    const char* meminfo;  // null: no file
    int high;
  };
  for (const auto& c : std::vector<Case>{
           {"MemTotal: 8000000 kB\nMemFree: 100000 kB\nMemAvailable: 4000000 kB\nCached: 3800000 kB\n", 0},
           {"MemTotal: 8000000 kB\nMemFree: 100000 kB\nMemAvailable: 511999 kB\n", 1},
           {"MemTotal: 8000000 kB\nMemAvailable: 512000 kB\n", 0},
           {"MemTotal: 8000000 kB\nMemFree: 100000 kB\n", 1},  // no MemAvailable: the commit figures
           {nullptr, 1},
       }) {
    SCOPED_TRACE(c.meminfo ? c.meminfo : "none");
    if (c.meminfo)
      testkit::WriteFile(testkit::InRoot("/proc/meminfo"), c.meminfo);
    else
      unlink(testkit::InRoot("/proc/meminfo").c_str());
    EXPECT_EQ(CHTTPDaemon::ComputeMemUsageHigh(busy, 0x40000000), c.high);
  }
}

TEST(HTTPDaemon, GaugesStayLowUntilSampled) {
  TestDaemon daemon;
  ASSERT_TRUE(daemon.Start());
  EXPECT_EQ(daemon.IsCPUUsageHigh(0), 0);
  EXPECT_EQ(daemon.IsCPUUsageHigh(-5), 0);
  EXPECT_EQ(daemon.IsMemUsageHigh(), 0);
  EXPECT_EQ(daemon.GetThrottleControl(), nullptr);  // "HTTPThroughput" 0
}

TEST(HTTPDaemon, BrokenCertificateMeansPlainService) {
  for (const char* fault : {"mismatched key", "missing certificate"}) {
    SCOPED_TRACE(fault);
    InstallCertificate();
    const std::string cert = testkit::InRoot(CHTTPSCertContext::CERT_FILE);
    if (std::string(fault) == "missing certificate") {
      unlink(cert.c_str());
    } else {
      // Another key than the certificate's.
      testkit::RunProgram({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out",
                           testkit::InRoot(CHTTPSCertContext::KEY_FILE)});
    }
    testkit::JournalCapture journal;
    TestDaemon daemon;
    ASSERT_TRUE(daemon.Start());
    EXPECT_EQ(daemon.GetHTTPSCertContext(), nullptr);
    EXPECT_FALSE(journal.Matching("HTTPS disabled").empty());
    int fd = ConnectFrom("127.0.0.2", daemon.LocalPort());
    ASSERT_EQ(send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 18);
    EXPECT_NE(ReadToEnd(fd, 5000).bytes.find("tls=0"), std::string::npos);
    close(fd);
  }
}

TEST(HTTPDaemon, ClientLeavingMidHandshakeFreesItsSlotAtOnce) {
  InstallCertificate();
  TestDaemon daemon;
  ASSERT_TRUE(daemon.Start());
  int fd = ConnectFrom("127.0.0.2", daemon.LocalPort());
  ASSERT_EQ(send(fd, "\x16\x03\x01\x02\x00\x01", 6, MSG_NOSIGNAL), 6);
  ASSERT_TRUE(WaitUntil([&] { return daemon.built.load() == 1; }, 5000));
  close(fd);
  // Ended at once and reaped by the next monitor round, long before the 15 s sniff time-out.
  EXPECT_TRUE(WaitUntil([&] { return daemon.SessionCount() == 0; }, 3000));
}

namespace {

// The base session's framed protocol, answering each request with its own bytes.
class FramedEcho : public CRemoteSession {
 public:
  using CRemoteSession::CRemoteSession;
  long HandleRequest(unsigned char* request, long length) override {
    unsigned char* out = AllocateResponseBuffer(length, 0);
    memcpy(out, request, static_cast<size_t>(length));
    return length;
  }
};

class FramedDaemon : public TestDaemon {
 public:
  // The listener stops while this part still answers its NewSession.
  ~FramedDaemon() override { Listening(0); }

 protected:
  CRemoteSession* NewSession(long id) override { return new FramedEcho(id, this); }
};

}  // namespace

TEST(HTTPDaemon, FramedProtocolRefusesHugeLengthsBeforeAllocating) {
  FramedDaemon daemon;
  ASSERT_TRUE(daemon.Start());
  struct Case {
    std::string sent;
    std::string reply;
  };
  for (const auto& c : std::vector<Case>{{"[[0000000005]]hello[[0000000002]]ok", "hellook"},
                                         {"[[9999999999]]x", ""},
                                         {"[[0000000000]]", ""},
                                         {"[[00000000-1]]x", ""},
                                         {"<<0000000001>>x", ""}}) {
    SCOPED_TRACE(c.sent);
    int fd = ConnectFrom("127.0.0.1", daemon.LocalPort());
    ASSERT_EQ(send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
    shutdown(fd, SHUT_WR);
    Outcome o = ReadToEnd(fd, 5000);
    close(fd);
    EXPECT_TRUE(o.closed);
    EXPECT_EQ(o.bytes, c.reply);
  }
}

TEST(HTTPDaemon, ASecondDaemonCannotTakeAPortInUse) {
  TestDaemon first;
  ASSERT_TRUE(first.Start());
  TestDaemon second;
  second.LocalPort(first.LocalPort());
  second.Listening(1);
  EXPECT_EQ(second.Listening(), 0);
  // The first one still gets every connection.
  int fd = ConnectFrom("127.0.0.1", first.LocalPort());
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(WaitUntil([&] { return first.built.load() == 1; }, 5000));
}
