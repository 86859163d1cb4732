// Relay tunnel sessions end to end: a remote client (python3-cryptography's AES) through the
// simulated relay to a recorder session and on to a local service.
#include "cloud/CNATDVRSessionTCP.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TunnelTestSupport.h"
#include "cloud/CNATDVRSessions.h"
#include "recorder/wire/CNATMessage.h"
#include "compat/time/Clocks.h"

using cloudtest::Target;
using cloudtest::TunnelTest;

namespace {

std::string Pattern(int n) {
  std::string out(static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = static_cast<char>((i * 31 + n) & 0xFF);
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string MessageHex(const char* command, DWORD length) {
  CNATMessage msg(command);
  msg.SetPort(length);
  msg.SetValue(1);
  return Hex(std::string(reinterpret_cast<const char*>(msg.Bytes()), CNATMessage::SIZE));
}

}  // namespace

TEST_F(TunnelTest, PayloadsRoundTripWithTheSessionCipher) {
  Target target;
  Allow("HTTP", target.Port());
  Connect();
  const std::vector<int> lengths = {1, 15, 16, 17, 512, 70000};
  std::vector<std::string> steps;
  std::string plain;
  for (int sub : {0, 1})
    for (int n : lengths) {
      steps.push_back("echo:" + std::to_string(n) + ":" + std::to_string(sub));
      plain += Pattern(n);
    }
  steps.insert(steps.end(), {"poll", "key:00112233445566778899aabbccddeeff", "echo:33"});
  plain += Pattern(33);
  auto r = Probe(target.Port(), steps);
  ASSERT_EQ(r.status, 0) << r.output;
  for (int n : lengths) EXPECT_NE(r.output.find("echo " + std::to_string(n) + " ok"), std::string::npos) << n;
  EXPECT_NE(r.output.find("poll [[0000000000]]\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("echo 33 ok"), std::string::npos) << r.output;
  // The local service saw the plain bytes: the recorder deciphers what the client enciphered.
  EXPECT_EQ(target.Received(), plain);
}

TEST_F(TunnelTest, ForwardPreambleNamesTheClientOnTheDataAndLivePortsOnly) {
  Connect();
  struct Case {
    const char* service;
    std::string (*expect)(const std::string& received);
    std::string want;  // what expect finds
    size_t preamble;   // bytes before the client's own
  };
  const Case cases[] = {
      {"Live",
       [](const std::string& got) {
         // 02 02, IPv4 127.0.0.1 as a little-endian value, the client port, four zeros, 03 03
         return Hex(got.substr(0, 6)) + "|" + Hex(got.substr(8, 6));
       },
       "02020100007f|000000000303", 14},
      {"Data", [](const std::string& got) { return got.substr(5, 9) + "|" + std::to_string(isdigit(got[0])); },
       "127.0.0.1|1", 14},
      {"HTTP", [](const std::string& got) { return Hex(got.substr(0, 3)); }, Hex(Pattern(3)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    Target target;
    Allow(c.service, target.Port());
    auto r = Probe(target.Port(), {"send:3"});
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(cloudtest::WaitFor([&] { return target.Received().size() >= c.preamble + 3; }));
    const std::string got = target.Received();
    EXPECT_EQ(c.expect(got), c.want);
    EXPECT_EQ(got.substr(c.preamble), Pattern(3));
  }
}

TEST_F(TunnelTest, ContinuousModeStreamsEveryByteIncludingAShortLastBlock) {
  const std::string payload = Pattern(1500);  // two whole blocks of 512 and 476 bytes
  Target target(Target::Send, payload);
  Allow("HTTP", target.Port());
  Connect();
  auto r = Probe(target.Port(), {"cerc"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("cerc 1500 " + Hex(payload)), std::string::npos) << r.output.substr(0, 200);
}

TEST_F(TunnelTest, BadRelayInputEndsOnlyTheSession) {
  Target target;
  Target notAService;
  Allow("HTTP", target.Port());
  Connect();
  struct Case {
    const char* name;
    int port;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"port not a service", notAService.Port(), {"closed"}},
      {"huge SEND", target.Port(), {"raw:" + MessageHex("SEND", 0x7FFFFFFF), "closed"}},
      {"negative SEND", target.Port(), {"raw:" + MessageHex("SEND", 0xFFFFFFFF), "closed"}},
      {"huge RECV", target.Port(), {"raw:" + MessageHex("RECV", 0x10000000), "closed"}},
      {"unknown command", target.Port(), {"raw:" + MessageHex("WHAT", 0), "closed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Well inside the relay read time-out: the session must end on the message itself.
    auto r = Probe(c.port, c.steps, {"--io-timeout", "5"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("closed 0"), std::string::npos) << r.output;
  }
  EXPECT_EQ(notAService.Connections(), 0);
  // The control link is untouched and the next tunnel works.
  auto r = Probe(target.Port(), {"echo:100"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(cloudtest::CountLines(m_relayLog, {"\"event\": \"LOGI\""}), 1);
}

TEST_F(TunnelTest, StoppingSessionsEndsThemPromptly) {
  Target target;
  Allow("HTTP", target.Port());
  Connect();
  testkit::ServerProcess probe;
  ASSERT_TRUE(probe.Start({testkit::Python3(), testkit::SourcePath("tools/tunnel_probe.py"), "--relay",
                           std::to_string(m_relay.Port()), "--serial", cloudtest::kSerial, "--port",
                           std::to_string(target.Port()), "echo:5", "closed"}));
  ASSERT_TRUE(probe.WaitForOutput("echo 5 ok"));
  ASSERT_EQ(m_client->Sessions().GetCount(), 1u);
  const ULONGLONG start = GetTickCount();
  m_client->Sessions().RemoveStaleSessions(1);
  EXPECT_LT(GetTickCount() - start, 300u);
  EXPECT_TRUE(probe.WaitForOutput("closed 0"));
}

TEST_F(TunnelTest, EndedSessionsAreLetGoWithoutWaitingForTheNext) {
  Target target;
  Allow("HTTP", target.Port());
  Connect();
  ASSERT_EQ(Probe(target.Port(), {"echo:5"}).status, 0);
  // No further client comes: the relay's heartbeats (every second here) are enough.
  EXPECT_TRUE(cloudtest::WaitFor([&] { return m_client->Sessions().GetCount() == 0; }, 5000))
      << m_client->Sessions().GetCount() << " sessions kept";
}

TEST_F(TunnelTest, PortsATunnelMayOpen) {
  Allow("HTTP", 8080);
  Allow("Chat", 11211);
  SetPort("Playback", 1433);
  SetPort("SmartSearchEnabled", 0u);
  struct Case {
    unsigned int port;
    bool allowed;
  };
  const Case cases[] = {{8080, true},   {22801, true}, {22807, false}, {11211, false}, {1433, false},
                        {3306, false},  {0, false},    {65536, false}};
  for (const Case& c : cases) EXPECT_EQ(CNATDVRSessionTCP::IsPortAllowed(c.port), c.allowed) << c.port;
}

TEST(RelaySession, LocalTimeOutFromTheCONR) {
  const std::pair<DWORD, unsigned int> cases[] = {
      {0, 30000}, {999, 30000}, {1000, 1000}, {1799999, 1799999}, {1800000, 30000}, {0xFFFFFFFF, 30000}};
  for (auto [field, want] : cases) EXPECT_EQ(CNATDVRSessionTCP::LocalTimeOut(field), want) << field;
}

TEST_F(TunnelTest, SessionsAreCapped) {
  Target target;
  Allow("HTTP", target.Port());
  Connect();
  m_client->Sessions().SetMaxSessions(1);
  testkit::ServerProcess first;
  ASSERT_TRUE(first.Start({testkit::Python3(), testkit::SourcePath("tools/tunnel_probe.py"), "--relay",
                           std::to_string(m_relay.Port()), "--serial", cloudtest::kSerial, "--port",
                           std::to_string(target.Port()), "echo:5", "closed"}));
  ASSERT_TRUE(first.WaitForOutput("echo 5 ok"));
  // The relay waits in vain for a second session connection and refuses the client.
  EXPECT_EQ(Probe(target.Port(), {"echo:5"}).output, "refused\n");
  EXPECT_EQ(m_client->Sessions().GetCount(), 1u);
  first.Stop();
  // Once the first has ended, a new one is accepted.
  ASSERT_TRUE(WaitRelayEvents({"\"event\": \"end\""}, 1));
  EXPECT_EQ(Probe(target.Port(), {"echo:5"}).status, 0);
}

TEST(RelaySession, RepeatedKeyKeepsTheCiphers) {
  CNATDVRSessionTCP session(0, 0, 1, "S", "127.0.0.1", 1);
  const char a[16] = {1, 2, 3};
  const char b[16] = {4, 5, 6};
  const char* keys[] = {a, a, b, b, a};
  const int rebuilds[] = {1, 1, 2, 2, 3};
  for (int i = 0; i < 5; ++i) {
    session.SetupOrvexCryption(keys[i]);
    EXPECT_EQ(session.GetCipherRebuilds(), rebuilds[i]) << i;
  }
  EXPECT_EQ(session.IsStopped(), 0);
  EXPECT_EQ(session.StartStop(0), 1);  // never started: only marked as ended
  EXPECT_EQ(session.IsStopped(), 1);
}

TEST(RelaySession, AnnouncesItselfAndEndsOnASendBeforeAnyConnection) {
  testkit::JournalCapture journal;
  LoopbackListener relay;
  CNATDVRSessions sessions;
  sessions.CreateSession(0, 0, 0xA1B2C3D4, 1, "SERIAL-OF-TWENTY-CH", "127.0.0.1", static_cast<unsigned short>(relay.Port()));
  int fd = relay.Accept();
  ASSERT_GE(fd, 0);
  std::string rept(72, '\0');
  ASSERT_EQ(recv(fd, rept.data(), 72, MSG_WAITALL), 72);
  // "HHHH" "REPT", the token at 16, the serial's first 16 characters at 24.
  EXPECT_EQ(Hex(rept.substr(0, 8)), "4848484852455054");
  EXPECT_EQ(Hex(rept.substr(16, 4)), "d4c3b2a1");
  EXPECT_EQ(rept.substr(24, 16), "SERIAL-OF-TWENTY");
  EXPECT_EQ(rept.substr(40), std::string(32, '\0'));
  ASSERT_TRUE(LoopbackListener::WriteAll(fd, std::string(reinterpret_cast<const char*>(CNATMessage("SEND").Bytes()), 72)));
  char byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0);  // the session closed its relay connection
  close(fd);
  ASSERT_TRUE(cloudtest::WaitFor([&] { return !journal.Matching("ORVEX Ignored Assert").empty(); }));
  EXPECT_EQ(journal.Matching("ORVEX Ignored Assert")[0].codeLine, "CODE_LINE=172");
  sessions.RemoveStaleSessions(0);
  EXPECT_EQ(sessions.GetCount(), 0u);
}

namespace {

size_t Entries(const char* dir) {
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it) ++n;
  return n;
}

}  // namespace

// A session that ends lets go of its thread, sockets and event by itself: after its end no
// relay message, no further session and no call of the owner's comes here. Each kind of end
// runs twice; the second is measured against what the first left, so that descriptors opened
// once for good (the journal's) are not counted.
TEST(RelaySession, AnEndedSessionIsLetGoWithNoFurtherRelayMessage) {
  enum End { RelayCloses, RelayUnreachable };
  for (End end : {RelayCloses, RelayUnreachable}) {
    SCOPED_TRACE(end);
    auto relay = std::make_unique<LoopbackListener>();
    const int port = relay->Port();
    if (end == RelayUnreachable) relay.reset();
    CNATDVRSessions sessions;
    size_t fds = 0, threads = 0;
    for (int round = 0; round < 2; ++round) {
      fds = Entries("/proc/self/fd");
      threads = Entries("/proc/self/task");
      sessions.CreateSession(0, 0, 1, 1, "S", "127.0.0.1", static_cast<unsigned short>(port));
      if (relay) {
        const int fd = relay->Accept();
        ASSERT_GE(fd, 0);
        std::string rept(72, '\0');
        EXPECT_EQ(recv(fd, rept.data(), 72, MSG_WAITALL), 72);
        close(fd);
      }
      ASSERT_TRUE(cloudtest::WaitFor([&] { return sessions.GetCount() == 0; }, 5000)) << "round " << round;
    }
    EXPECT_TRUE(cloudtest::WaitFor(
        [&] { return Entries("/proc/self/fd") == fds && Entries("/proc/self/task") == threads; }, 5000))
        << "descriptors " << fds << " -> " << Entries("/proc/self/fd") << ", threads " << threads << " -> "
        << Entries("/proc/self/task");
  }
}

namespace {

// A session whose "CONR" may reach any local port and sends no forward preamble.
class AnyPortSession : public CNATDVRSessionTCP {
 public:
  using CNATDVRSessionTCP::CNATDVRSessionTCP;

 protected:
  bool AllowLocalPort(unsigned int) override { return true; }
  void GetPreamblePorts(unsigned int& live, unsigned int& data) override { live = data = 0; }
};

std::string Message(const char* command, DWORD port, DWORD value) {
  CNATMessage msg(command);
  msg.SetPort(port);
  msg.SetValue(value);
  return std::string(reinterpret_cast<const char*>(msg.Bytes()), CNATMessage::SIZE);
}

}  // namespace

TEST(RelaySession, ContinuousReceiveEndsWhenEitherSideGoes) {
  enum Gone { RelayClosed, RelayReset, LocalClosed };
  for (Gone gone : {RelayClosed, RelayReset, LocalClosed}) {
    SCOPED_TRACE(gone);
    LoopbackListener relay;
    LoopbackListener local;
    AnyPortSession session(0, 0, 7, "S", "127.0.0.1", static_cast<unsigned short>(relay.Port()));
    session.StartStop(1);
    const int relayFd = relay.Accept();
    ASSERT_GE(relayFd, 0);
    std::string rept(72, '\0');
    ASSERT_EQ(recv(relayFd, rept.data(), 72, MSG_WAITALL), 72);
    // The local port gets the longest time-out a "CONR" may ask, far beyond the waits below.
    ASSERT_TRUE(LoopbackListener::WriteAll(relayFd, Message("CONR", static_cast<DWORD>(local.Port()), 1799999)));
    const int localFd = local.Accept();
    ASSERT_GE(localFd, 0);
    ASSERT_TRUE(LoopbackListener::WriteAll(relayFd, Message("RECV", 0, 1)));  // length 0: stream
    // The stream carries the local bytes as they come, unenciphered.
    ASSERT_TRUE(LoopbackListener::WriteAll(localFd, "abc"));
    std::string got(3, '\0');
    ASSERT_EQ(recv(relayFd, got.data(), 3, MSG_WAITALL), 3);
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(session.IsStopped(), 0);
    // Then one side goes while the local port stays silent.
    if (gone == RelayReset) {
      linger hard{1, 0};
      setsockopt(relayFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    close(gone == LocalClosed ? localFd : relayFd);
    EXPECT_TRUE(cloudtest::WaitFor([&] { return session.IsStopped() != 0; }, 5000));
    close(gone == LocalClosed ? relayFd : localFd);
  }
}
