/*
 * Tests the relay-side NAT helpers against local peers: payload send and receive over a socket
 * pair, with and without the NATEncrypt substitution, the relay echo test and CheckServer against
 * simulator child processes, directly and through a relay tunnel, the self-test's early stop, the
 * local address, and an echo test cut short by a stop event. Peers are found through simulator
 * ports or free loopback ports, so each test starts its own and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "../recorder/SimPeers.h"
#include "LoopbackListener.h"
#include "ServerProcess.h"
#include "TestKit.h"
#include "recorder/wire/NATEncrypt.h"
#include "cloud/NATFunctions.h"
#include "common/system/MacAddress.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "compat/time/Clocks.h"
#include "recorder/wire/CSimpleSocket.h"

namespace {

// One end of a connected pair attached to a CSimpleSocket, the other driven by hand.
struct SocketPair {
  // If socketpair fails, nothing is attached and peer stays -1, so the destructor closes nothing.
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      socket.Attach(fds[0], 0);
      peer = fds[1];
    }
  }
  // Only the hand-driven end is closed here; the end attached to the CSimpleSocket is left to that
  // object.
  ~SocketPair() {
    if (peer >= 0) close(peer);
  }
  CSimpleSocket socket;
  int peer = -1;
};

// The expected wire form when substitution is on: NATEncrypt writes exactly as many bytes as it
// reads, so the output keeps the input's length.
std::string Substituted(const std::string& plain) {
  std::string out(plain.size(), '\0');
  NATEncrypt(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()),
             reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

}  // namespace

TEST(NATFunctions, PayloadsWithAndWithoutTheRelaySubstitution) {
  // The explicit length of 3 keeps the NUL, 0xff and 0x80 bytes, so the payload covers a zero byte
  // and bytes with the top bit set.
  const std::string plain = std::string("GET / HTTP/1.0\r\n\r\n") + std::string("\0\xff\x80", 3);
  for (int substitute : {0, 1}) {
    SCOPED_TRACE(substitute);
    const std::string wire = substitute ? Substituted(plain) : plain;
    {
      // Sending: the peer sees the wire form, the caller's buffer stays plain.
      SocketPair pair;
      // A copy, so the check below can show NATSend leaves the caller's buffer plain even when the
      // peer receives the substituted form.
      std::string data = plain;
      ASSERT_EQ(NATSend(&pair.socket, data.data(), static_cast<int>(data.size()), substitute),
                static_cast<int>(data.size()));
      EXPECT_EQ(data, plain);
      std::string got(wire.size(), '\0');
      // MSG_WAITALL waits for the full length, so a partly delivered payload fails the size check
      // instead of being compared short.
      ASSERT_EQ(recv(pair.peer, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
      EXPECT_EQ(got, wire);
    }
    for (bool chunk : {false, true}) {
      SCOPED_TRACE(chunk ? "chunk" : "whole");
      SocketPair pair;
      ASSERT_EQ(write(pair.peer, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
      // The chunk buffer is 10 bytes longer and prefilled with '#', so the test can see the chunk
      // read stops at the sent length; the whole read is given exactly that length.
      std::string got(wire.size() + (chunk ? 10 : 0), '#');
      int n = chunk ? NATReceiveChunk(&pair.socket, got.data(), static_cast<int>(got.size()), substitute)
                    : NATReceive(&pair.socket, got.data(), static_cast<int>(wire.size()), substitute);
      ASSERT_EQ(n, static_cast<int>(wire.size()));
      EXPECT_EQ(got.substr(0, wire.size()), plain);
      if (chunk) {
        EXPECT_EQ(got.substr(wire.size()), std::string(10, '#'));  // bytes not read stay as they were
      }
    }
  }
  // A closed peer: the chunk read reports it like ReceiveChunk.
  SocketPair pair;
  // Marking peer as -1 keeps the destructor from closing the descriptor a second time.
  close(pair.peer);
  pair.peer = -1;
  char buf[8];
  EXPECT_EQ(NATReceiveChunk(&pair.socket, buf, sizeof buf, 1), -1);
}

TEST(NATFunctions, RelayTestAgainstTheSimulatedRelay) {
  simpeers::Sim relay;
  ASSERT_TRUE(relay.Start("tools/relay_sim.py", {})) << relay.Output();
  // A serial longer than 16 characters and a null serial both still pass the echo.
  EXPECT_EQ(TestRelayConnection("127.0.0.1", relay.Port(), "ABC123"), 1);
  EXPECT_EQ(TestRelayConnection("127.0.0.1", relay.Port(), "A-SERIAL-LONGER-THAN-16"), 1);
  EXPECT_EQ(TestRelayConnection("127.0.0.1", relay.Port(), nullptr), 1);
  // A free port has no listener and a null host has no address; both report 0.
  EXPECT_EQ(TestRelayConnection("127.0.0.1", testkit::FreeLoopbackPort(), "ABC123"), 0);
  EXPECT_EQ(TestRelayConnection(nullptr, relay.Port(), "ABC123"), 0);
}

TEST(NATFunctions, CheckServerAgainstTheSimulatedServices) {
  testkit::TempDir dir;
  // The three replies are served in order (success, closed connection, bad header), giving 0, 1
  // and 1; a port with no listener gives -1.
  std::string replies = testkit::WriteFile(
      dir / "replies.json", R"({"CheckServer": [{"fields": {"Result": "1"}}, {"fault": "close"}, {"fault": "bad_header", "fields": {"Result": "1"}}]})");
  std::string log = dir / "requests.log";
  simpeers::Sim sim;
  ASSERT_TRUE(sim.Start("tools/recorder_sim.py", {"--replies", replies, "--log", log})) << sim.Output();
  const unsigned short port = static_cast<unsigned short>(sim.Port());
  EXPECT_EQ(SendSocketData("127.0.0.1", port), 0);
  EXPECT_EQ(SendSocketData("127.0.0.1", port), 1);
  EXPECT_EQ(SendSocketData("127.0.0.1", port), 1);
  EXPECT_EQ(simpeers::LogLines(log, {R"("command": "CheckServer")", R"("command_number": 1)"}).size(), 3u);
  EXPECT_EQ(SendSocketData("127.0.0.1", static_cast<unsigned short>(testkit::FreeLoopbackPort())), -1);
}

TEST(NATFunctions, CheckServerThroughTheRelayTunnel) {
  // The host text the self-test builds: "[T]<serial>@<relay>:<port>" towards the service port.
  testkit::TempDir dir;
  std::string replies = testkit::WriteFile(dir / "replies.json", R"({"CheckServer": {"fields": {"Result": "1"}}})");
  simpeers::Sim sim;
  ASSERT_TRUE(sim.Start("tools/recorder_sim.py", {"--replies", replies})) << sim.Output();
  simpeers::Sim relay;
  ASSERT_TRUE(relay.Start("tools/relay_sim.py", {"--target", "0011AABBCCDD=" + std::to_string(sim.Port())}))
      << relay.Output();
  // The relay forwards only the serial it was started with, so an unknown serial gets no path to
  // the service and reports -1.
  std::string host = "[T]0011AABBCCDD@127.0.0.1:" + std::to_string(relay.Port());
  EXPECT_EQ(SendSocketData(host.c_str(), static_cast<unsigned short>(sim.Port())), 0);
  std::string unknown = "[T]FFFFFFFFFFFF@127.0.0.1:" + std::to_string(relay.Port());
  EXPECT_EQ(SendSocketData(unknown.c_str(), static_cast<unsigned short>(sim.Port())), -1);
}

TEST(NATFunctions, SelfTestStopsWhenTheServiceIsNotRunning) {
  CString message;
  // No service check is installed here, so the self-test finds the service not running and stops
  // before any relay is tried.
  EXPECT_EQ(TestRelayConnectionEx("alias", message), 0);
  EXPECT_STREQ(message, "ORVEX Stream Server is not running.");
}

TEST(NATFunctions, LocalAddressIsOnlyWhatTheEmptyNameResolvesTo) {
  // The empty name resolves to nothing here; the host name (which would give a loopback
  // address from the hosts file) is not asked instead.
  EXPECT_STREQ(NATGetLocalIP(), "");
}

TEST(NATFunctions, RelayTestEndsPromptlyOnStop) {
  LoopbackListener silent;  // takes the connection and the "TEST", never echoes
  std::atomic<int> accepted{-1};
  // Accepting on its own thread lets the main thread set the stop only after the connection is
  // taken, so the stop lands during the wait for the echo.
  std::thread acceptor([&] { accepted = silent.Accept(); });
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> result{-1};
  const ULONGLONG start = GetTickCount();
  std::thread test([&] { result = TestRelayConnection("127.0.0.1", silent.Port(), "ABC123", stop); });
  ASSERT_TRUE(testkit::WaitUntil([&] { return accepted >= 0; }, 5000));
  acceptor.join();
  SetEvent(stop);
  // Well inside the echo's own 10 s time-out.
  EXPECT_TRUE(testkit::WaitUntil([&] { return result >= 0; }, 2000));
  test.join();
  EXPECT_EQ(result, 0);
  // A bound on the whole run, so the stop is not answered only once the echo's time-out passes.
  EXPECT_LT(GetTickCount() - start, 5000u);
  close(accepted);
  CloseHandle(stop);
}
