/*
 * Checks the Winsock layer over Linux sockets. WSAEventSelect binds a socket to an event from
 * WSACreateEvent and makes the socket non-blocking, after which the event can be waited on like
 * any other handle. WSAEnumNetworkEvents then reports which selected conditions hold, with an
 * error code for each bit. Some failures pass the raw Linux errno through (115, 11), while others
 * map to Winsock codes. WSAGetLastError prefers a nonzero errno over the per-thread stored error.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>

#include "TestKit.h"
#include "compat/threads/Events.h"
#include "compat/system/Winsock.h"

namespace {

constexpr DWORD kGenerous = 10000;  // ms; a wait that is expected to end at once

// A loopback listener on a free port, closed at the end.
struct Listener {
  SOCKET fd = -1;
  sockaddr_in address{};
  Listener() {
    fd = WSASocket(AF_INET, SOCK_STREAM, 0, nullptr, 0, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port lets the kernel pick a free one, and getsockname reads it back so that
    // clients know where to connect.
    bind(fd, (sockaddr*)&address, sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, (sockaddr*)&address, &length);
    listen(fd, 8);
  }
  ~Listener() { close(fd); }
};

// A connected pair over loopback: client and the accepted server end.
struct Pair {
  Listener listener;
  SOCKET client = -1;
  SOCKET server = -1;
  Pair() {
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, (sockaddr*)&listener.address, sizeof listener.address);
    // The blocking connect above has already completed over loopback, so this accept returns at
    // once with the queued connection.
    server = accept(listener.fd, nullptr, nullptr);
  }
  ~Pair() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

struct Event {
  HANDLE h;
  explicit Event(HANDLE handle) : h(handle) {}
  ~Event() {
    // A null handle means it was already closed elsewhere, so it is not closed twice.
    if (h) CloseHandle(h);
  }
};

}  // namespace

TEST(Winsock, AcceptEventWakesTheListenerWait) {
  Listener listener;
  Event stop(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  Event accepted(WSACreateEvent());
  ASSERT_TRUE(accepted.h);
  ASSERT_EQ(WSAEventSelect(listener.fd, accepted.h, FD_ACCEPT), 0);
  // Selecting events has switched the listener to non-blocking mode.
  EXPECT_TRUE(fcntl(listener.fd, F_GETFL) & O_NONBLOCK);

  HANDLE waits[2] = {stop.h, accepted.h};
  // A timeout of 0 only polls, and since nothing has connected yet, neither handle is signalled.
  EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, 0), WAIT_TIMEOUT);

  SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, (sockaddr*)&listener.address, sizeof listener.address), 0);
  // Index 1 is the accept event, which the arriving connection signals.
  ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, kGenerous), WAIT_OBJECT_0 + 1);

  WSANETWORKEVENTS events;
  ASSERT_EQ(WSAEnumNetworkEvents(listener.fd, accepted.h, &events), 0);
  EXPECT_EQ(events.lNetworkEvents, FD_ACCEPT);
  // iErrorCode is indexed by bit number, not by the flag value.
  EXPECT_EQ(events.iErrorCode[FD_ACCEPT_BIT], 0);

  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  SOCKET server = WSAAccept(listener.fd, (sockaddr*)&peer, &length, nullptr, 0);
  ASSERT_GE(server, 0);
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  // The accepted descriptor is close-on-exec, so it is not inherited across exec.
  EXPECT_EQ(fcntl(server, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  // Nothing pending any more; the stop event ends the wait.
  EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(stop.h);
  EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, kGenerous), WAIT_OBJECT_0);

  // Closing the event leaves the socket open.
  EXPECT_TRUE(WSACloseEvent(accepted.h));
  // The event is already closed, and clearing the field keeps the destructor from closing it
  // again.
  accepted.h = nullptr;
  // F_GETFD succeeding shows that the listener descriptor is still open.
  EXPECT_NE(fcntl(listener.fd, F_GETFD), -1);
  close(server);
  close(client);
}

TEST(Winsock, NonBlockingConnectReportsRawErrnoThenWrite) {
  Listener listener;
  SOCKET s = WSASocket(AF_INET, SOCK_STREAM, 0, nullptr, 0, 0);
  Event ev(WSACreateEvent());
  ASSERT_EQ(WSAEventSelect(s, ev.h, FD_CONNECT | FD_WRITE | FD_CLOSE), 0);
  errno = 0;
  // After WSAEventSelect the socket is non-blocking, so connect may return before the handshake
  // ends.
  if (connect(s, (sockaddr*)&listener.address, sizeof listener.address) != 0) {
    EXPECT_EQ(WSAGetLastError(), 115);  // EINPROGRESS as it is, not a Winsock number
  }
  ASSERT_EQ(WaitForSingleObject(ev.h, kGenerous), WAIT_OBJECT_0);
  WSANETWORKEVENTS events;
  ASSERT_EQ(WSAEnumNetworkEvents(s, ev.h, &events), 0);
  // Although FD_CONNECT was selected, only FD_WRITE is reported once the connection completes.
  EXPECT_EQ(events.lNetworkEvents, FD_WRITE);
  EXPECT_EQ(events.iErrorCode[FD_WRITE_BIT], 0);
  close(s);
}

TEST(Winsock, WritableWithoutWriteInTheMaskReportsClose) {
  Pair pair;
  Event ev(WSACreateEvent());
  ASSERT_EQ(WSAEventSelect(pair.client, ev.h, FD_WRITE), 0);
  ASSERT_EQ(WaitForSingleObject(ev.h, kGenerous), WAIT_OBJECT_0);  // only POLLOUT: no data waits
  // With FD_WRITE dropped from the mask, the socket's writable state is then reported as FD_CLOSE.
  ASSERT_EQ(WSAEventSelect(pair.client, ev.h, FD_READ | FD_CLOSE), 0);
  WSANETWORKEVENTS events;
  ASSERT_EQ(WSAEnumNetworkEvents(pair.client, ev.h, &events), 0);
  EXPECT_EQ(events.lNetworkEvents, FD_CLOSE);
}

TEST(Winsock, PendingSocketErrorMarksReportedEvents) {
  Pair pair;
  linger hard{1, 0};  // close with a reset
  setsockopt(pair.server, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(pair.server);
  pair.server = -1;

  Event ev(WSACreateEvent());
  ASSERT_EQ(WSAEventSelect(pair.client, ev.h, FD_READ | FD_CLOSE), 0);
  ASSERT_EQ(WaitForSingleObject(ev.h, kGenerous), WAIT_OBJECT_0);
  WSANETWORKEVENTS events;
  ASSERT_EQ(WSAEnumNetworkEvents(pair.client, ev.h, &events), 0);
  EXPECT_TRUE(events.lNetworkEvents & FD_READ);
  // The reset from the peer shows up as WSAENETDOWN in the error slot for FD_READ.
  EXPECT_EQ(events.iErrorCode[FD_READ_BIT], WSAENETDOWN);
}

TEST(Winsock, EventSelectAndEnumRefuseBadArguments) {
  testkit::JournalCapture journal;
  // With no event and an empty mask, the call returns 0 even on descriptor 5, which this test
  // never opened.
  EXPECT_EQ(WSAEventSelect(5, nullptr, 0), 0);

  Event ev(WSACreateEvent());
  EXPECT_EQ(WSAEventSelect(-1, ev.h, FD_READ), SOCKET_ERROR);
  // The failing call leaves its Winsock code readable through GetLastError.
  EXPECT_EQ(GetLastError(), (DWORD)WSAENOTSOCK);
  EXPECT_EQ(journal.Matching("socket = -1").size(), 1u);

  Event plain(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  Pair pair;
  // An event made by CreateEvent is refused, because only events from WSACreateEvent can be bound
  // to a socket.
  EXPECT_EQ(WSAEventSelect(pair.client, plain.h, FD_READ), SOCKET_ERROR);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(WSAEventSelect(pair.client, nullptr, FD_READ), SOCKET_ERROR);

  WSANETWORKEVENTS events;
  EXPECT_EQ(WSAEnumNetworkEvents(pair.client, plain.h, &events), SOCKET_ERROR);
  EXPECT_EQ(journal.Matching("error: expecting socket event").size(), 1u);
  ASSERT_EQ(WSAEventSelect(pair.client, ev.h, FD_READ), 0);
  // The event is bound to the client, so using it to ask about the server socket fails.
  EXPECT_EQ(WSAEnumNetworkEvents(pair.server, ev.h, &events), SOCKET_ERROR);
  EXPECT_EQ(journal.Matching("socket mismatch").size(), 1u);
}

TEST(Winsock, SendAndReceiveOnePair) {
  Pair pair;
  char text[] = "hello";
  WSABUF out{5, text};
  DWORD sent = 0;
  // WSASend returns 0 on success and reports the byte count through its out-parameter.
  ASSERT_EQ(WSASend(pair.client, &out, 1, &sent, 0), 0);
  EXPECT_EQ(sent, 5u);

  char buffer[16] = {};
  WSABUF in{sizeof buffer, buffer};
  DWORD received = 0, flags = 0;
  ASSERT_EQ(WSARecv(pair.server, &in, 1, &received, &flags), 0);
  EXPECT_EQ(received, 5u);
  EXPECT_STREQ(buffer, "hello");

  // Nothing waiting on a non-blocking socket: the Linux 11, not a Winsock number.
  fcntl(pair.server, F_SETFL, fcntl(pair.server, F_GETFL) | O_NONBLOCK);
  EXPECT_EQ(WSARecv(pair.server, &in, 1, &received, &flags), SOCKET_ERROR);
  EXPECT_EQ(GetLastError(), 11u);

  // An orderly close reads as 0 bytes and success.
  close(pair.client);
  pair.client = -1;
  fcntl(pair.server, F_SETFL, fcntl(pair.server, F_GETFL) & ~O_NONBLOCK);
  received = 99;
  EXPECT_EQ(WSARecv(pair.server, &in, 1, &received, &flags), 0);
  EXPECT_EQ(received, 0u);
}

TEST(Winsock, SendFailuresAreMappedAndLogged) {
  testkit::JournalCapture journal;
  Pair pair;
  DWORD sent = 0;
  WSABUF empty{0, nullptr};
  EXPECT_EQ(WSASend(pair.client, &empty, 1, &sent, 0), SOCKET_ERROR);  // 0 bytes is a failure
  EXPECT_EQ(journal.Matching("WSASend errno").size(), 1u);

  char text[] = "x";
  WSABUF two[2] = {{1, text}, {1, text}};
  // More than one buffer is logged as unsupported, yet the call still returns 0.
  EXPECT_EQ(WSASend(pair.client, two, 2, &sent, 0), 0);
  EXPECT_EQ(journal.Matching("only supported dwBufferCount == 1").size(), 1u);
  // A null buffer array fails.
  EXPECT_EQ(WSASend(pair.client, nullptr, 0, &sent, 0), SOCKET_ERROR);

  // This descriptor number was just closed, so no socket stands behind it.
  int closedFd = dup(pair.client);
  close(closedFd);
  EXPECT_EQ(WSASend(closedFd, two, 1, &sent, 0), SOCKET_ERROR);
  EXPECT_EQ(GetLastError(), (DWORD)WSAENOTSOCK);
}

// A client that goes away must never take the process with it (no SIGPIPE).
TEST(Winsock, SendingToAClosedPeerSurvives) {
  Pair pair;
  close(pair.server);
  pair.server = -1;
  char data[4096] = {};
  WSABUF out{sizeof data, data};
  DWORD sent = 0;
  int failures = 0;
  // The loop sends up to 1000 blocks of 4 KiB and stops at the first failure, which the process
  // must survive in order to count it.
  for (int i = 0; i < 1000 && failures == 0; ++i)
    if (WSASend(pair.client, &out, 1, &sent, 0) == SOCKET_ERROR) ++failures;
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(GetLastError(), (DWORD)WSAECONNABORTED);
  // The socket stays failed, so a later send fails as well.
  EXPECT_EQ(WSASend(pair.client, &out, 1, &sent, 0), SOCKET_ERROR);
}

TEST(Winsock, LastErrorPrefersErrno) {
  WSAData data{};
  // The requested version is echoed back in wVersion.
  EXPECT_EQ(WSAStartup(0x0202, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0202);
  EXPECT_EQ(WSACleanup(), 0);
  WSASetLastError(WSAETIMEDOUT);
  errno = 0;
  // With errno at 0, the stored Winsock error is returned.
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  errno = EAGAIN;
  // A nonzero errno takes precedence over the stored value.
  EXPECT_EQ(WSAGetLastError(), EAGAIN);
  // errno is reset so that later tests start with it clear.
  errno = 0;
}

TEST(WinsockConcurrency, WinsockErrorIsPerThread) {
  WSASetLastError(1);
  int seen = -1;
  std::thread other([&] {
    errno = 0;
    seen = WSAGetLastError();  // a new thread starts with 0
    WSASetLastError(2);
  });
  other.join();
  // errno is cleared so that the stored value, not errno, is what gets read.
  errno = 0;
  EXPECT_EQ(seen, 0);
  // The other thread's WSASetLastError(2) did not change this thread's value.
  EXPECT_EQ(WSAGetLastError(), 1);
}
