/*
 * Tests a single-threaded client socket against a loopback listener. It covers reads cut short by
 * the peer, sends to a closed peer, time-outs measured from the last progress, a pre-set stop
 * event, keep-alive records and delimited reads. It also covers connect failures, host checks,
 * buffer and Nagle options, host-address parsing and descriptors above 1024. Most tests open a
 * Connection, write from the raw server descriptor, and then check the client's return counts,
 * WSAGetLastError, HadTimeOut, and whether its descriptor has dropped to -1.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "LoopbackListener.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "compat/system/Winsock.h"
#include "recorder/wire/CHostAddressParser.h"
#include "recorder/wire/CSimpleSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A connected client socket of the class and the accepted server end.
struct Connection {
  LoopbackListener listener;
  CSimpleSocket client;
  int server = -1;
  // Connects the client and then accepts on the listener. It returns false if either step fails,
  // and server stays -1 when the connect fails.
  bool Open() {
    if (!client.Connect("127.0.0.1", listener.Port())) return false;
    server = listener.Accept();
    return server >= 0;
  }
  // Only the server end is closed here.
  ~Connection() {
    if (server >= 0) close(server);
  }
};

// The length argument keeps the trailing NUL, which a plain C-string constructor would drop, so
// the record is 12 bytes.
const std::string kKeepAlive("$KEEPALIVE$\0", 12);

}  // namespace

TEST(CSimpleSocket, PartialReadThenPeerCloses) {
  Connection c;
  ASSERT_TRUE(c.Open());
  EXPECT_STREQ(c.client.GetRemoteHost(), "127.0.0.1");
  EXPECT_TRUE(c.client.IsLocalHost());
  // All ones is what the call reports before any data has moved.
  EXPECT_EQ(c.client.GetInactiveTimeElapsed(), 0xFFFFFFFFu);
  ASSERT_TRUE(LoopbackListener::WriteAll(c.server, std::string(60, 'p')));
  close(c.server);
  c.server = -1;

  char buffer[100];
  // The peer's close after 60 bytes ends the 100-byte read with the 60 already received. The
  // socket then closes itself and no longer reports a remote host.
  EXPECT_EQ(c.client.Receive(buffer, 100, 0, 0), 60);
  EXPECT_EQ(std::string(buffer, 60), std::string(60, 'p'));
  EXPECT_TRUE(c.client.IsClosedByRemotePeer());
  EXPECT_EQ(static_cast<int>(c.client), -1);
  EXPECT_EQ(WSAGetLastError(), WSAECONNABORTED);
  EXPECT_EQ(c.client.GetRemoteHost(), nullptr);
  EXPECT_TRUE(c.client.IsNeedReconnect("127.0.0.1", 80));
}

TEST(CSimpleSocket, SendToAVanishedPeerFailsWithoutASignal) {
  Connection c;
  ASSERT_TRUE(c.Open());
  close(c.server);
  c.server = -1;
  // Once the peer's reset is back, a send without MSG_NOSIGNAL would end this process.
  std::string chunk(65536, 'z');
  int sent = static_cast<int>(chunk.size());
  // Sends up to 200 chunks of 64 KiB. The first sends fill kernel buffers and succeed, and one
  // returns short once the reset has arrived.
  for (int i = 0; i < 200 && sent == static_cast<int>(chunk.size()); ++i)
    sent = c.client.Send(chunk.data(), static_cast<int>(chunk.size()), 0);
  EXPECT_LT(sent, static_cast<int>(chunk.size()));
  EXPECT_TRUE(c.client.IsClosedByRemotePeer());
  EXPECT_EQ(static_cast<int>(c.client), -1);
  int error = WSAGetLastError();
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
}

TEST(CSimpleSocket, ReceiveTimesOutFromTheLastProgress) {
  Connection c;
  ASSERT_TRUE(c.Open());
  c.client.SetTimeOut(300);
  ASSERT_TRUE(LoopbackListener::WriteAll(c.server, "abc"));
  char buffer[10];
  Clock::time_point start = Clock::now();
  EXPECT_EQ(c.client.Receive(buffer, 10, 0, 0), 3);
  // The 290 ms bound leaves room for timer granularity under the 300 ms time-out.
  EXPECT_GE(ElapsedMs(start), 290);
  EXPECT_LT(ElapsedMs(start), 10000);
  EXPECT_TRUE(c.client.HadTimeOut());
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  // A time-out closes the socket as well.
  EXPECT_EQ(static_cast<int>(c.client), -1);
}

TEST(CSimpleSocket, SignalledStopEventEndsAReceiveWithoutTimeOut) {
  Connection c;
  ASSERT_TRUE(c.Open());
  c.client.SetTimeOut(0);
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  c.client.SetStopEvent(stop);
  // The event is signalled before the read starts, so Receive has to check it on entry, not only
  // wake on it.
  SetEvent(stop);
  char buffer[10];
  Clock::time_point start = Clock::now();
  EXPECT_EQ(c.client.Receive(buffer, 10, 0, 0), 0);
  EXPECT_LT(ElapsedMs(start), 10000);
  EXPECT_EQ(WSAGetLastError(), WSAECONNABORTED);
  // HadTimeOut being false tells a stop apart from a time-out, since both can end the read with 0.
  EXPECT_FALSE(c.client.HadTimeOut());
  CloseHandle(stop);  // the socket holds its own duplicate
  EXPECT_NE(c.client.GetStopEvent(), nullptr);
}

TEST(CSimpleSocket, KeepAliveRecordAloneIsSkippedGluedIsData) {
  Connection c;
  ASSERT_TRUE(c.Open());
  // Asking for 12 bytes makes the first read exactly the record: skipped, and the read
  // goes on for the full length.
  ASSERT_TRUE(LoopbackListener::WriteAll(c.server, kKeepAlive + "hello world!"));
  char buffer[64];
  EXPECT_EQ(c.client.Receive(buffer, 12, 0, 0), 12);
  EXPECT_EQ(std::string(buffer, 12), "hello world!");
  // The counter shows that the first 12 bytes were taken as the record, not as data.
  EXPECT_EQ(c.client.GetNumKeepAlivePacketsReceived(), 1u);

  // A first read longer than 12 bytes that begins with the record is data.
  ASSERT_TRUE(LoopbackListener::WriteAll(c.server, kKeepAlive + "hello world!"));
  // Here the first read can be 24 bytes that start with the record, and it is kept as data.
  EXPECT_EQ(c.client.Receive(buffer, 24, 0, 0), 24);
  EXPECT_EQ(std::string(buffer, 24), kKeepAlive + "hello world!");
  EXPECT_EQ(c.client.GetNumKeepAlivePacketsReceived(), 1u);
}

TEST(CSimpleSocket, DelimitedReads) {
  Connection c;
  ASSERT_TRUE(c.Open());
  c.client.SetTimeOut(300);
  ASSERT_TRUE(LoopbackListener::WriteAll(c.server, "GET / HTTP/1.0\r\n\r\n"));
  char buffer[64];
  // The buffer comes back NUL-terminated and still holds the delimiter.
  EXPECT_EQ(c.client.ReceiveMsg("\r\n\r\n", buffer, sizeof buffer, 0), 1);
  EXPECT_STREQ(buffer, "GET / HTTP/1.0\r\n\r\n");

  ASSERT_TRUE(LoopbackListener::WriteAll(c.server, "line one\nline two\n"));
  EXPECT_EQ(c.client.ReceiveUntilDelimiter("\n", buffer, sizeof buffer, 0), 1);
  // Only the text up to and including the first newline is returned.
  EXPECT_STREQ(buffer, "line one\n");

  // A peer that stops sending short of the delimiter ends the read at the time-out.
  ASSERT_TRUE(LoopbackListener::WriteAll(c.server, "no end"));
  Clock::time_point start = Clock::now();
  // The read ends with WSAECONNABORTED, unlike Receive's WSAETIMEDOUT, while HadTimeOut still
  // reports the time-out.
  EXPECT_EQ(c.client.ReceiveMsg("\r\n\r\n", buffer, sizeof buffer, 0), 0);
  EXPECT_LT(ElapsedMs(start), 10000);
  EXPECT_EQ(WSAGetLastError(), WSAECONNABORTED);
  EXPECT_TRUE(c.client.HadTimeOut());
  EXPECT_EQ(static_cast<int>(c.client), -1);
}

TEST(CSimpleSocket, ConnectFailuresAndHostChecks) {
  int port = 0;
  {
    LoopbackListener gone;  // a port that was free a moment ago
    port = gone.Port();
  }
  CSimpleSocket socket;
  EXPECT_FALSE(socket.Connect(nullptr, 80));
  // The listener's port has been released, so the connect is refused.
  EXPECT_FALSE(socket.Connect("127.0.0.1", port));
  EXPECT_EQ(static_cast<int>(socket), -1);

  Connection c;
  ASSERT_TRUE(c.Open());
  // Host and port both match here; a differing host or a differing port each give false below.
  EXPECT_TRUE(c.client.IsConnected("127.0.0.1", c.listener.Port(), 1));
  EXPECT_FALSE(c.client.IsConnected("127.0.0.2", 0, 0));
  EXPECT_FALSE(c.client.IsConnected(nullptr, c.listener.Port() + 1, 0));
  EXPECT_FALSE(c.client.IsNeedReconnect("127.0.0.1", c.listener.Port()));
  // A different port means a reconnect is needed, while a null host means it is not.
  EXPECT_TRUE(c.client.IsNeedReconnect("127.0.0.1", c.listener.Port() + 1));
  EXPECT_FALSE(c.client.IsNeedReconnect(nullptr, 0));
  // The tunnel forms compare the relay part.
  std::string tunnel = "[F]REC1@127.0.0.1:" + std::to_string(c.listener.Port());
  // The relay address and port after '@' match the live connection, so the 22801 passed here is
  // not compared and no reconnect is needed.
  EXPECT_FALSE(c.client.IsNeedReconnect(tunnel.c_str(), 22801));
  // Relay port 1 differs from the live one, so a reconnect is needed.
  EXPECT_TRUE(c.client.IsNeedReconnect("[T]REC1@127.0.0.1:1", 22801));
  close(c.server);
  c.server = -1;
  EXPECT_FALSE(c.client.IsConnected(nullptr, 0, 1));  // the peek sees the end of stream

  char address[8];
  EXPECT_TRUE(CSimpleSocket::GetHostIPAddress("127.0.0.1", address, sizeof address));
  // Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(address, "127.0.0");  // cut, and terminated
}

TEST(CSimpleSocket, SocketOptions) {
  CSimpleSocket socket;
  EXPECT_EQ(socket.GetRecvBufSize(), 0);  // no descriptor yet
  EXPECT_FALSE(socket.IsNagleEnabled());
  socket.SetRecvBufSize(65536);  // allocates the descriptor, Nagle off
  ASSERT_GE(static_cast<int>(socket), 0);
  // The kernel may grant more than asked (Linux doubles the value), hence GE rather than EQ.
  EXPECT_GE(socket.GetRecvBufSize(), 65536);
  socket.SetSendBufSize(32768);
  EXPECT_GE(socket.GetSendBufSize(), 32768);
  EXPECT_FALSE(socket.IsNagleEnabled());
  socket.SetNagleEnabled(1);
  EXPECT_TRUE(socket.IsNagleEnabled());
}

TEST(CSimpleSocket, HostAddressParser) {
  CHostAddressParser full("REC1@127.0.0.1:2345");
  EXPECT_STREQ(full.GetTargetName(), "REC1");
  EXPECT_EQ(full.GetRelayAddress(), 0x7F000001u);
  EXPECT_EQ(full.GetRelayPort(), 2345);
  // No relay named: no built-in one stands in (the resolver would take "" for this machine).
  CHostAddressParser bare("REC1");
  EXPECT_EQ(bare.GetRelayAddress(), 0u);
  // With no relay given, the port comes back as 443.
  EXPECT_EQ(bare.GetRelayPort(), 443);
  std::string longName(5000, 't');
  CHostAddressParser cut(longName.c_str());
  // The target name is capped at 4095 characters.
  EXPECT_EQ(strlen(cut.GetTargetName()), 4095u);
}

TEST(CSimpleSocket, DescriptorsAbove1024Work) {
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t wanted = 2048;
  // Raises the soft descriptor limit to 2048 when it is below that, and skips the test if the hard
  // limit does not allow it.
  if (limit.rlim_cur < wanted) {
    if (limit.rlim_max < wanted) GTEST_SKIP() << "hard descriptor limit below " << wanted;
    struct rlimit raised = {wanted, limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  std::vector<int> filler;
  // Opens /dev/null until a descriptor reaches 1100, so the sockets opened next get numbers above
  // 1024, the size of a select() fd_set.
  while (filler.empty() || filler.back() < 1100) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    filler.push_back(fd);
  }

  Connection c;
  ASSERT_TRUE(c.Open());
  EXPECT_GT(static_cast<int>(c.client), 1024);
  c.client.SetTimeOut(200);
  char buffer[8];
  // A wait on a descriptor above 1024 still ends properly after 200 ms with WSAETIMEDOUT.
  EXPECT_EQ(c.client.Receive(buffer, 8, 0, 0), 0);  // waits, then times out
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);

  Connection d;
  ASSERT_TRUE(d.Open());
  ASSERT_TRUE(LoopbackListener::WriteAll(d.server, "12345678"));
  EXPECT_EQ(d.client.Receive(buffer, 8, 0, 0), 8);
  EXPECT_EQ(d.client.Send(buffer, 8, 0), 8);
  for (int fd : filler) close(fd);
  // Restores the original limits after the fillers are closed.
  setrlimit(RLIMIT_NOFILE, &limit);
}
