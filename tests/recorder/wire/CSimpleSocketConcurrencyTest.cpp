/*
 * Exercises a client socket used from two threads: a second read while one is running, and the
 * stop event ending a read or a pending connect from another thread. Each test drives a real
 * loopback connection. It waits on the kernel receive queue or joins threads instead of sleeping,
 * and it bounds each wait at 10 seconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LoopbackListener.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "compat/system/Winsock.h"
#include "recorder/wire/CSimpleSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits until the descriptor's receive queue is empty: the reader has taken what was sent.
bool WaitUntilDrained(int fd) {
  Clock::time_point start = Clock::now();
  int pending = 1;
  while (ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) {
    if (ElapsedMs(start) > 10000) return false;
    std::this_thread::yield();
  }
  return pending == 0;
}

}  // namespace

TEST(SimpleSocketConcurrency, SecondReceiveWhileOneRunsIsBusy) {
  LoopbackListener listener;
  CSimpleSocket client;
  client.SetTimeOut(0);
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port()));
  int server = listener.Accept();
  ASSERT_GE(server, 0);
  // The conversion to int gives the descriptor, which is used only for the queue check.
  const int fd = client;

  char first[100];
  int received = -1;
  std::thread reader([&] { received = client.Receive(first, 100, 0, 0); });
  // One byte taken off the queue means the first Receive is under way.
  ASSERT_TRUE(LoopbackListener::WriteAll(server, "x"));
  // The read asks for 100 bytes, so after taking this first byte it is still inside Receive when
  // the checks below run.
  ASSERT_TRUE(WaitUntilDrained(fd));

  char second[10];
  // Both read calls refuse at once with 0 and WSAEINPROGRESS instead of waiting for the running
  // read.
  EXPECT_EQ(client.Receive(second, 10, 0, 0), 0);
  EXPECT_EQ(WSAGetLastError(), WSAEINPROGRESS);
  EXPECT_EQ(client.ReceiveChunk(second, 10, 0), 0);
  EXPECT_EQ(WSAGetLastError(), WSAEINPROGRESS);

  // The 99 further bytes complete the 100 that the first read asked for.
  ASSERT_TRUE(LoopbackListener::WriteAll(server, std::string(99, 'y')));
  reader.join();
  EXPECT_EQ(received, 100);
  EXPECT_EQ(first[0], 'x');
  close(server);
}

TEST(SimpleSocketConcurrency, StopEventFromAnotherThreadEndsAReceiveWithoutTimeOut) {
  LoopbackListener listener;
  CSimpleSocket client;
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port()));
  int server = listener.Accept();
  client.SetTimeOut(0);
  // The socket's own event is used here; none is set from outside.
  HANDLE stop = client.GetStopEvent();

  int received = -1;
  int error = 0;
  Clock::time_point start = Clock::now();
  std::thread reader([&] {
    char buffer[10];
    received = client.Receive(buffer, 10, 0, 0);
    error = WSAGetLastError();
  });
  // The event may be set before or after the thread enters Receive, and either order must end the
  // call with 0 and WSAECONNABORTED.
  SetEvent(stop);
  reader.join();
  EXPECT_EQ(received, 0);
  EXPECT_EQ(error, WSAECONNABORTED);
  EXPECT_LT(ElapsedMs(start), 10000);
  close(server);
}

TEST(SimpleSocketConcurrency, StopEventAbortsAConnectInProgress) {
  // A listener whose queue is full drops further handshakes, so the connect stays pending.
  LoopbackListener listener(0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    // The socket is non-blocking, so each connect returns at once and its result is ignored; the
    // three sockets only fill the listener's queue.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.Port());
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }

  CSimpleSocket client;
  client.SetTimeOut(0);
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  client.SetStopEvent(stop);
  int connected = -1;
  int error = 0;
  Clock::time_point start = Clock::now();
  std::thread connector([&] {
    connected = client.Connect("127.0.0.1", listener.Port());
    error = WSAGetLastError();
  });
  SetEvent(stop);
  connector.join();
  EXPECT_EQ(connected, 0);
  // The error is the plain EINPROGRESS of the pending connect, not a WSA code.
  EXPECT_EQ(error, EINPROGRESS);
  EXPECT_LT(ElapsedMs(start), 10000);
  // After the abort the socket holds no descriptor.
  EXPECT_EQ(static_cast<int>(client), -1);
  CloseHandle(stop);
  for (int fd : fillers) close(fd);
}
