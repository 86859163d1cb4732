/*
 * Decides for each accepted connection whether it speaks plain HTTP or TLS by peeking at its first
 * bytes, then routes sends and receives either to the CSimpleSocket base or through an OpenSSL
 * session. Attach or Initialize resets the TLS state to the HTTPS-only setting, and Negotiate must
 * run next to sniff the bytes and do the handshake; the data calls then pick their path through
 * Secure(). A recursive mutex guards m_pSSL across threads and is released around every wait. Each
 * wait goes through WaitFor, which polls in short slices next to the stop event, so a stop ends
 * any send, receive or handshake.
 */
#include "server/http/CSecureSocketServer.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include "compat/time/Clocks.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "compat/system/Logger.h"
#include "compat/system/Winsock.h"
#include "server/http/CHTTPSCertContext.h"

namespace {

// WaitFor never sleeps longer than this in one poll, so a closed socket or a stop signal is
// noticed within one slice.
constexpr int kPollSliceMs = 100;
// The handshake's bound when the sniff time-out is 0.
constexpr unsigned int kHandshakeFloorMs = 15000;

// The deadline of a wait measured from now; 0 ms means no limit.
ULONGLONG DeadlineIn(unsigned int ms) { return ms ? GetTickCount() + ms : ~0ULL; }

}  // namespace

CSecureSocketServer::CSecureSocketServer(SSL_CTX* context, int tlsOnly, unsigned int sniffTimeoutMs)
    : m_pContext(context), m_bHTTPSOnly(tlsOnly), m_nSniffTimeout(sniffTimeoutMs) {
  // With tlsOnly the sniff is skipped and TLS is assumed from the start.
  m_bTLS = m_bHTTPSOnly;
}

CSecureSocketServer::~CSecureSocketServer() {
  // Close still sends close_notify while the SSL object exists; it frees the object itself, so the
  // FreeSSL that follows finds nothing left to free.
  Close();
  FreeSSL();
}

void CSecureSocketServer::Initialize() {
  FreeSSL();
  m_bTLS = m_bHTTPSOnly;
  m_nPeek = 0;
  CSimpleSocket::Initialize();
}

void CSecureSocketServer::Uninitialize() {
  FreeSSL();
  CSimpleSocket::Uninitialize();
}

void CSecureSocketServer::FreeSSL() {
  // The lock is recursive because Attach and Close call this while already holding it.
  std::lock_guard<std::recursive_mutex> hold(m_tlsLock);
  if (m_pSSL) SSL_free(m_pSSL);
  m_pSSL = nullptr;
  m_bHandshakeDone = 0;
}

int CSecureSocketServer::Attach(int fd, int withPeer) {
  std::lock_guard<std::recursive_mutex> hold(m_tlsLock);
  FreeSSL();
  m_bTLS = m_bHTTPSOnly;
  m_nPeek = 0;
  return CSimpleSocket::Attach(fd, withPeer);
}

// Returns 1 when the socket reports any event, error or hang-up included, and 0 on stop, on a
// closed or invalid socket, on a poll failure or at the deadline. For example, a deadline 250 ms
// away polls for 100, 100 and 50 ms, then makes one last zero-length poll.
int CSecureSocketServer::WaitFor(short events, ULONGLONG deadline) {
  for (;;) {
    if (m_hSocket < 0 || StopSignalled()) return 0;
    ULONGLONG now = GetTickCount();
    // Past the deadline one look without waiting still sees what is already there.
    ULONGLONG left = now < deadline ? deadline - now : 0;
    // The second entry is the stop event; when it has no descriptor, only the socket is polled.
    struct pollfd fds[2] = {{m_hSocket, events, 0}, {EventDescriptor(m_hStopEvent), POLLIN, 0}};
    int rc = poll(fds, fds[1].fd >= 0 ? 2 : 1, left < kPollSliceMs ? static_cast<int>(left) : kPollSliceMs);
    if (rc < 0 && errno != EINTR) return 0;
    if (rc > 0 && (fds[0].revents & POLLNVAL)) return 0;
    if (rc > 0 && fds[0].revents) return 1;
    if (left == 0) return 0;
  }
}

// Returns 1 to serve the connection and 0 to drop it. MSG_PEEK leaves the bytes on the socket for
// the HTTP parser or for OpenSSL.
int CSecureSocketServer::CheckServerMode() {
  // A time-out of 0 looks once at what is already there.
  const ULONGLONG deadline = GetTickCount() + m_nSniffTimeout;
  for (;;) {
    // Silence until the stop or the time-out: served as the HTTPS-only setting says.
    if (!WaitFor(POLLIN, deadline)) return m_hSocket >= 0 ? 1 : 0;
    ssize_t n = recv(m_hSocket, m_peek, sizeof m_peek, MSG_PEEK);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return 0;
    m_nPeek = static_cast<int>(n);
    const unsigned char* b = m_peek;
    // These leading bytes are served as plain HTTP, and m_bTLS keeps its reset value.
    if (n >= 3 && (memcmp(b, "GET", 3) == 0 || memcmp(b, "HHH", 3) == 0)) return 1;
    // Five or fewer unrecognised bytes are dropped rather than waited on.
    if (n <= 5) return 0;
    // TLS record header: handshake type 0x16, major version 3, minor version 0 to 4. For example,
    // a hello starting 16 03 01 switches the session to TLS.
    if (b[0] == 0x16 && b[1] == 0x03 && b[2] <= 4) {
      m_bTLS = 1;
      return 1;
    }
    if ((b[0] & 0x80) && ((b[2] == 1 && b[3] == 3 && b[4] <= 4) || (b[2] == 1 && b[3] == 0 && b[4] == 2))) {
      // An SSLv2-format hello: recognised, not served.
      m_bTLS = 1;
      return 0;
    }
    return 0;
  }
}

// The lock covers only the SSL call. WaitFor runs without it, so Close can take the lock while the
// handshake waits.
int CSecureSocketServer::Handshake(ULONGLONG deadline) {
  for (;;) {
    int wait;
    {
      std::lock_guard<std::recursive_mutex> hold(m_tlsLock);
      if (!m_pSSL) return 0;
      ERR_clear_error();
      int rc = SSL_do_handshake(m_pSSL);
      if (rc == 1) {
        m_bHandshakeDone = 1;
        return 1;
      }
      int error = SSL_get_error(m_pSSL, rc);
      // A peer that closed mid-handshake stays closed: retrying would only spin on its EOF.
      if (error == SSL_ERROR_WANT_READ) {
        wait = POLLIN;
      } else if (error == SSL_ERROR_WANT_WRITE) {
        wait = POLLOUT;
      } else {
        LogOutputLevel(4, __FILE__, __LINE__, __func__, "SSL handshake failed with %s", OpenSSLErrorText().c_str());
        return 0;
      }
    }
    if (!WaitFor(static_cast<short>(wait), deadline)) {
      LogOutputLevel(4, __FILE__, __LINE__, __func__, "SSL handshake not completed in time");
      return 0;
    }
  }
}

int CSecureSocketServer::Negotiate() {
  if (m_hSocket < 0) return 0;
  // The deadline is taken before the sniff, so the handshake's budget also counts the time the
  // sniff used; a sniff time-out of 0 gives the floor of 15 s.
  const ULONGLONG deadline = GetTickCount() + (m_nSniffTimeout ? m_nSniffTimeout : kHandshakeFloorMs);
  if (!m_bHTTPSOnly && !CheckServerMode()) {
    Close();
    return 0;
  }
  if (!m_bTLS) return 1;
  {
    std::lock_guard<std::recursive_mutex> hold(m_tlsLock);
    if (!m_pContext) return 1;
    m_pSSL = SSL_new(m_pContext);
    if (!m_pSSL) return 1;
    SSL_set_mode(m_pSSL, SSL_MODE_AUTO_RETRY);
    SSL_set_fd(m_pSSL, m_hSocket);
    SSL_set_accept_state(m_pSSL);
  }
  // A failed handshake frees the session and closes only the base socket, because there is no
  // finished handshake to send close_notify for.
  if (Handshake(deadline)) return 1;
  FreeSSL();
  CSimpleSocket::Close();
  return 0;
}

int CSecureSocketServer::Send(void* buf, int len, int flags) {
  if (!Secure()) return CSimpleSocket::Send(buf, len, flags);
  if (!buf || len < 1) return 0;
  const unsigned char* bytes = static_cast<const unsigned char*>(buf);
  int total = 0;
  // The deadline is renewed after each successful write, so m_nTimeOut bounds a stall, not the
  // whole send.
  ULONGLONG deadline = DeadlineIn(m_nTimeOut);
  while (total < len) {
    int wait;
    {
      std::lock_guard<std::recursive_mutex> hold(m_tlsLock);
      if (!m_pSSL) return total;
      ERR_clear_error();
      // A write that wants to wait is retried with the same bytes, as the library requires.
      int rc = SSL_write(m_pSSL, bytes + total, len - total);
      if (rc > 0) {
        total += rc;
        m_nLastActivity = GetTickCount();
        deadline = DeadlineIn(m_nTimeOut);
        continue;
      }
      int error = SSL_get_error(m_pSSL, rc);
      if (error == SSL_ERROR_WANT_WRITE) {
        wait = POLLOUT;
      } else if (error == SSL_ERROR_WANT_READ) {
        wait = POLLIN;
      } else {
        LogOutputLevel(4, __FILE__, __LINE__, __func__, "SSL_write failed with %s", OpenSSLErrorText().c_str());
        m_bClosedByRemotePeer = 1;
        return rc;
      }
    }
    if (!WaitFor(static_cast<short>(wait), deadline)) {
      if (!StopSignalled()) m_bHadTimeOut = 1;
      SetSocketError(StopSignalled() ? WSAECONNABORTED : WSAETIMEDOUT);
      // Bytes already written are reported; -1 only when none went.
      return total ? total : -1;
    }
  }
  return total;
}

// Reads only what OpenSSL gives without waiting and stops at the first WANT_READ or WANT_WRITE.
// The lock is held for the whole loop.
int CSecureSocketServer::Receive(void* buf, int len, int flags) {
  if (!Secure()) return CSimpleSocket::Receive(buf, len, flags, 0);
  if (!buf || len < 1) return 0;
  unsigned char* bytes = static_cast<unsigned char*>(buf);
  int total = 0;
  std::lock_guard<std::recursive_mutex> hold(m_tlsLock);
  while (total < len && m_pSSL) {
    ERR_clear_error();
    int rc = SSL_read(m_pSSL, bytes + total, len - total);
    if (rc > 0) {
      total += rc;
      m_nLastActivity = GetTickCount();
      continue;
    }
    int error = SSL_get_error(m_pSSL, rc);
    if (error == SSL_ERROR_ZERO_RETURN) m_bClosedByRemotePeer = 1;
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_ZERO_RETURN) {
      LogOutputLevel(4, __FILE__, __LINE__, __func__, "SSL_read failed with %s", OpenSSLErrorText().c_str());
      m_bClosedByRemotePeer = 1;
    }
    break;
  }
  return total;
}

// Loops until len bytes have arrived, waiting between reads. On peer close, stop or time-out it
// closes the socket and returns the bytes gathered so far.
int CSecureSocketServer::Receive(void* buf, int len, int flags, int poll) {
  if (!Secure()) return CSimpleSocket::Receive(buf, len, flags, poll);
  if (!buf || len < 1) return 0;
  unsigned char* bytes = static_cast<unsigned char*>(buf);
  int total = 0;
  ULONGLONG deadline = DeadlineIn(m_nTimeOut);
  while (total < len) {
    int n = Receive(bytes + total, len - total, flags);
    if (n > 0) {
      total += n;
      deadline = DeadlineIn(m_nTimeOut);
      continue;
    }
    if (m_bClosedByRemotePeer || !WaitFor(POLLIN, deadline)) {
      SetSocketError(m_bClosedByRemotePeer || StopSignalled() ? WSAECONNABORTED : WSAETIMEDOUT);
      Close();
      break;
    }
  }
  return total;
}

int CSecureSocketServer::ReceiveChunk(void* buf, int len, int flags) {
  if (!Secure()) return CSimpleSocket::ReceiveChunk(buf, len, flags);
  // A second caller while a read is in progress gets WSAEINPROGRESS and 0 instead of reading the
  // same stream at the same time.
  if (m_bBusy.exchange(1) != 0) {
    SetSocketError(WSAEINPROGRESS);
    return 0;
  }
  int n = 0;
  int error = SSL_ERROR_NONE;
  ULONGLONG deadline = DeadlineIn(m_nTimeOut);
  // At most two reads: one at once and one after a single wait.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      std::lock_guard<std::recursive_mutex> hold(m_tlsLock);
      if (!m_pSSL) {
        error = SSL_ERROR_SYSCALL;
        break;
      }
      ERR_clear_error();
      n = len > 0 && buf ? SSL_read(m_pSSL, buf, len) : 0;
      if (n > 0) {
        m_nLastActivity = GetTickCount();
        break;
      }
      error = len > 0 && buf ? SSL_get_error(m_pSSL, n) : SSL_ERROR_SYSCALL;
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
    }
    // Nothing yet: wait once for bytes, at most the time-out (as the plain socket does).
    if (attempt == 0 && !WaitFor(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline)) break;
  }
  m_bBusy.store(0);
  if (n > 0) return n;
  // 0 means nothing arrived in time and the connection stays open; -1 below means it was closed.
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
  if (error != SSL_ERROR_ZERO_RETURN && error != SSL_ERROR_SYSCALL) {
    LogOutputLevel(4, __FILE__, __LINE__, __func__, "SSL_read failed with %s", OpenSSLErrorText().c_str());
  }
  int saved = WSAGetLastError();
  m_bClosedByRemotePeer = 1;
  Close();
  if (saved != 0 && saved != 11) SetSocketError(saved);
  return -1;
}

// Gathers chunks until the buffer ends with the delimiter. For example, with "\r\n\r\n" it returns
// 1 once the last four bytes received match. The time-out counts from the last byte received, and
// a full buffer without the delimiter closes the connection.
int CSecureSocketServer::ReceiveMsg(const char* delimiter, void* buf, int size, int flags) {
  if (!Secure()) return CSimpleSocket::ReceiveMsg(delimiter, buf, size, flags);
  char* bytes = static_cast<char*>(buf);
  size_t delimiterLength = delimiter ? strlen(delimiter) : 0;
  int total = 0;
  ULONGLONG lastProgress = GetTickCount();
  while (delimiter && bytes && total < size) {
    int n = ReceiveChunk(bytes + total, size - total, flags);
    if (n < 0) break;
    if (n == 0) {
      if (StopSignalled() || m_hSocket < 0 || (m_nTimeOut && GetTickCount() - lastProgress >= m_nTimeOut)) break;
      continue;
    }
    total += n;
    lastProgress = GetTickCount();
    if (static_cast<size_t>(total) >= delimiterLength &&
        memcmp(bytes + total - delimiterLength, delimiter, delimiterLength) == 0) {
      // A terminator is added only when there is room after the data.
      if (total < size) bytes[total] = '\0';
      return 1;
    }
  }
  m_bClosedByRemotePeer = 1;
  Close();
  SetSocketError(WSAECONNABORTED);
  return 0;
}

// Bytes, whole records or not, that OpenSSL has already taken off the socket.
bool CSecureSocketServer::TLSHasPending() {
  std::lock_guard<std::recursive_mutex> hold(m_tlsLock);
  // SSL_pending counts decrypted bytes; SSL_has_pending also counts record bytes not yet
  // processed. Neither is visible to a poll on the socket, because OpenSSL has already read them.
  return Secure() && (SSL_pending(m_pSSL) > 0 || SSL_has_pending(m_pSSL) == 1);
}

int CSecureSocketServer::IsConnected(const char* host, unsigned int port, int probe) {
  // With bytes buffered in OpenSSL, the base is asked without its probe.
  if (probe && m_hSocket >= 0 && TLSHasPending()) return CSimpleSocket::IsConnected(host, port, 0);
  return CSimpleSocket::IsConnected(host, port, probe);
}

int CSecureSocketServer::HasRecvData() {
  if (m_hSocket >= 0 && TLSHasPending()) return 1;
  return CSimpleSocket::HasRecvData();
}

void CSecureSocketServer::Close() {
  {
    std::lock_guard<std::recursive_mutex> hold(m_tlsLock);
    // close_notify is sent only after a completed handshake and on an open socket.
    if (m_pSSL && m_bHandshakeDone && m_hSocket >= 0) {
      // One non-blocking attempt at close_notify: a clean end for the client's TLS layer.
      ERR_clear_error();
      SSL_shutdown(m_pSSL);
      ERR_clear_error();
    }
    FreeSSL();
  }
  CSimpleSocket::Close();
}
