// The server socket of the HTTP port: TLS and plain HTTP on one port, told apart by peeking at
// the first bytes a client sends. Attaching only takes the descriptor; the sniffing and the
// handshake (Negotiate) run later on the session's own thread, each bounded by the sniff
// time-out and the stop event, so a silent or half-speaking client never holds up the
// listener or anyone else.
#pragma once

#include <mutex>

#include <openssl/ssl.h>

#include "recorder/wire/CSimpleSocket.h"

class CSecureSocketServer : public CSimpleSocket {
 public:
  static constexpr int PEEK_LENGTH = 16;

  CSecureSocketServer(SSL_CTX* context, int tlsOnly, unsigned int sniffTimeoutMs);
  ~CSecureSocketServer() override;

  void Initialize() override;
  // Frees the connection's TLS state and closes the socket.
  void Uninitialize() override;

  // Takes the descriptor; the protocol is decided by Negotiate.
  int Attach(int fd, int withPeer) override;
  // Sniffs (unless HTTPS-only) and runs the handshake when the client speaks TLS. 1 when the
  // connection is ready (TLS or plain), 0 when it was rejected and closed.
  int Negotiate();
  // The sniffing alone: 1 proceed (TLS flag set for a TLS hello), 0 reject.
  int CheckServerMode();

  // Over TLS: the whole buffer, waiting for writability between partial writes (bounded by the
  // time-out, ended by the stop event). The count sent (len), or the failing SSL_write result.
  int Send(void* buf, int len, int flags) override;
  // Over TLS: what is there now, up to len bytes, without waiting.
  int Receive(void* buf, int len, int flags);
  // Over TLS: the whole len bytes like the plain socket's whole receive.
  int Receive(void* buf, int len, int flags, int poll) override;
  // Over TLS: one read that waits at most the time-out for bytes: count, 0 nothing yet, -1 closed.
  int ReceiveChunk(void* buf, int len, int flags) override;
  int ReceiveMsg(const char* delimiter, void* buf, int size, int flags) override;
  // Sends close_notify on a TLS connection, then closes the socket.
  void Close() override;
  // Over TLS a probe asks the TLS layer first: its read-ahead may already hold the bytes the
  // raw socket no longer shows, followed there by the peer's half-close.
  int IsConnected(const char* host, unsigned int port, int probe) override;
  int HasRecvData() override;

  int IsSecure() const { return m_pSSL && m_bHandshakeDone; }

 private:
  // Waits until the descriptor is readable or writable, the stop event is set or the deadline
  // (a tick) passes: 1 ready, 0 not (stop, time, error).
  int WaitFor(short events, ULONGLONG deadline);
  int Handshake(ULONGLONG deadline);
  void FreeSSL();
  bool TLSHasPending();
  bool Secure() const { return m_pSSL && m_bHandshakeDone; }

  SSL* m_pSSL = nullptr;
  std::recursive_mutex m_tlsLock;
  SSL_CTX* m_pContext;
  unsigned char m_peek[PEEK_LENGTH] = {0};
  int m_nPeek = 0;
  int m_bTLS = 0;
  int m_bHTTPSOnly;
  unsigned int m_nSniffTimeout;
  int m_bHandshakeDone = 0;
};
