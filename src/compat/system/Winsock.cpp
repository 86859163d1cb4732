/*
 * Winsock calls mapped onto POSIX sockets and the layer's handle records. WSACreateEvent makes a
 * HANDLE_SOCKET_EVENT record. WSAEventSelect ties it to a socket, makes that socket non-blocking
 * and fills the record's poll entry. WSAEnumNetworkEvents turns the record's returned poll bits
 * into FD_* events. Send and receive use a single buffer, and their failures go to SetLastError as
 * mapped codes.
 */
#include "compat/system/Winsock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "compat/system/Logger.h"

namespace {

// Per-thread value kept by WSASetLastError; WSAGetLastError reports it only while errno is zero.
thread_local int t_wsaError = 0;

// Maps a POSIX errno to the code stored by SetLastError. EFAULT and bad-socket errors get their
// WSA names, and EAGAIN keeps the Linux value. Anything else, zero included, becomes
// WSAECONNABORTED.
DWORD MapSocketError(int error) {
  switch (error) {
    case EFAULT: return WSAEFAULT;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EAGAIN: return EAGAIN;  // callers compare with the Linux 11
    default: return WSAECONNABORTED;
  }
}

}  // namespace

int WSAStartup(WORD version, WSAData* data) {
  if (data) data->wVersion = version;
  return 0;
}

int WSACleanup() { return 0; }

int WSAGetLastError() { return errno != 0 ? errno : t_wsaError; }
void WSASetLastError(int error) { t_wsaError = error; }

WSAEVENT WSACreateEvent() {
  HandleRecord* r = CreateHandleL(HANDLE_SOCKET_EVENT);
  if (!r) return WSA_INVALID_EVENT;
  // While bound is set, WSAEventSelect takes whatever socket it is given; the socket and the poll
  // descriptor start at -1.
  r->socketEvent.socket = -1;
  r->socketEvent.bound = 1;
  r->poll.fd = -1;
  return r;
}

int WSAEventSelect(SOCKET s, WSAEVENT event, long networkEvents) {
  if (!event && networkEvents == 0) return 0;
  if (s < 0) {
    ORVEX_LOG_E("socket = -1");
    SetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  HandleRecord* r = HandleOf(event, HANDLE_SOCKET_EVENT);
  if (!r) {
    ORVEX_LOG_E("bad handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return SOCKET_ERROR;
  }
  // With bound set, the socket is made non-blocking and recorded; otherwise the call must name the
  // socket already recorded, or it fails.
  if (r->socketEvent.bound) {
    int on = 1;
    int ret = ioctl(s, FIONBIO, &on);
    if (ret != 0) {
      ORVEX_LOG_E("ioctl() failed for fd: %d, ret = %d, errno: %s", s, ret, strerror(errno));
      SetLastError(ERROR_INVALID_HANDLE);
      return SOCKET_ERROR;
    }
    r->socketEvent.socket = s;
  } else if (r->socketEvent.socket != s) {
    ORVEX_LOG_E("event already using socket %d (given: %d)", r->socketEvent.socket, s);
    SetLastError(ERROR_INVALID_HANDLE);
    return SOCKET_ERROR;
  }
  r->socketEvent.mask = networkEvents;
  r->poll.fd = s;
  // POLLIN is always watched, and POLLOUT only when FD_WRITE is asked for; FD_READ|FD_CLOSE polls
  // POLLIN alone.
  r->poll.events = (short)((networkEvents & FD_WRITE) ? (POLLIN | POLLOUT) : POLLIN);
  r->poll.revents = 0;
  return 0;
}

BOOL WSACloseEvent(WSAEVENT event) { return CloseHandle(event); }

int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, WSANETWORKEVENTS* out) {
  HandleRecord* r = HandleOf(event, HANDLE_SOCKET_EVENT);
  if (!r) {
    ORVEX_LOG_E("error: expecting socket event");
    return SOCKET_ERROR;
  }
  if (r->socketEvent.socket != s) {
    ORVEX_LOG_E("socket mismatch: given: %d, event handle has: %d", s, r->socketEvent.socket);
    ORVEX_LOG_E("obj 0x%p", event);
    return SOCKET_ERROR;
  }
  if (!out) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  memset(out, 0, sizeof *out);
  // Reading SO_ERROR also clears the socket's pending error; when one was set, every event
  // reported below gets WSAENETDOWN.
  int pending = 0;
  socklen_t length = sizeof pending;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
    ORVEX_LOG_E("fail to read socket error");
    return SOCKET_ERROR;
  }
  const long mask = r->socketEvent.mask;
  // POLLIN in returned yields FD_ACCEPT and FD_READ as the mask allows. POLLOUT yields FD_WRITE,
  // or FD_CLOSE when FD_WRITE is not in the mask.
  const short seen = r->socketEvent.returned;
  auto report = [&](long event, int bit) {
    out->lNetworkEvents |= event;
    if (pending) out->iErrorCode[bit] = WSAENETDOWN;
  };
  if (seen & POLLIN) {
    if (mask & FD_ACCEPT) report(FD_ACCEPT, FD_ACCEPT_BIT);
    if (mask & FD_READ) report(FD_READ, FD_READ_BIT);
  }
  if (seen & POLLOUT) {
    if (mask & FD_WRITE)
      report(FD_WRITE, FD_WRITE_BIT);
    else if (mask & FD_CLOSE)
      report(FD_CLOSE, FD_CLOSE_BIT);
  }
  return 0;
}

SOCKET WSAAccept(SOCKET s, sockaddr* address, socklen_t* addressLength, LPCONDITIONPROC, DWORD_PTR) {
  // Close-on-exec: commands the server runs must not inherit client connections.
  return accept4(s, address, addressLength, SOCK_CLOEXEC);
}

SOCKET WSASocket(int domain, int type, int protocol, void*, unsigned int, DWORD) {
  return socket(domain, type | SOCK_CLOEXEC, protocol);
}

int WSARecv(SOCKET s, LPWSABUF buffers, DWORD count, DWORD* received, DWORD* flags, LPWSAOVERLAPPED,
            LPWSAOVERLAPPED_COMPLETION_ROUTINE) {
  // Only the first buffer is used: a count above one is logged and the rest ignored, and a count
  // of zero fails with WSAEFAULT.
  if (count != 1) ORVEX_LOG_E("only supported dwBufferCount == 1");
  if (!buffers || count == 0) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  // flags is read but not written back. A return of 0, a closed peer, counts as success with
  // *received set to 0.
  const ssize_t n = recv(s, buffers[0].buf, buffers[0].len, flags ? (int)*flags : 0);
  if (n < 0) {
    const int error = errno;
    ORVEX_LOG_E("WSARecv errno: %s", strerror(error));
    SetLastError(MapSocketError(error));
    return SOCKET_ERROR;
  }
  if (received) *received = (DWORD)n;
  return 0;
}

int WSASend(SOCKET s, LPWSABUF buffers, DWORD count, DWORD* sent, DWORD flags, LPWSAOVERLAPPED,
            LPWSAOVERLAPPED_COMPLETION_ROUTINE) {
  if (count != 1) ORVEX_LOG_E("only supported dwBufferCount == 1");
  if (!buffers || count == 0) {
    SetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  // MSG_NOSIGNAL: a peer that went away gives EPIPE here instead of killing the process.
  const ssize_t n = send(s, buffers[0].buf, buffers[0].len, (int)flags | MSG_NOSIGNAL);
  // Zero bytes sent is also a failure; errno is not consulted then, so the code stored is
  // WSAECONNABORTED.
  if (n <= 0) {
    const int error = n < 0 ? errno : 0;
    ORVEX_LOG_E("WSASend errno: %s", strerror(error));
    SetLastError(MapSocketError(error));
    return SOCKET_ERROR;
  }
  if (sent) *sent = (DWORD)n;
  return 0;
}
