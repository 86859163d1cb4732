// One accepted connection of the HTTP port: its socket (TLS-capable unless the client is this
// host or HTTP-only is set), its own request thread (one of CSessionThreads, its for the
// session's run) and stop event, serialised sending and the session information the daemon
// reads. The HTTP session derives from it and replaces
// RunRequestHandlerThread; the base body speaks a small framed protocol.
//
// The thread first settles the socket's protocol (sniffing, TLS handshake), then runs
// RunRequestHandlerThread; when that returns the stop event is set and the daemon is told,
// which deletes the session at once.
#pragma once

#include "server/http/CSessionSettings.h"
#include "server/http/CSessionThreads.h"
#include "compat/threads/CMutexrRecursive.h"
#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"
#include "server/live/CRemoteSessionBase.h"
#include "server/http/CSessionInfo.h"

class CHTTPDaemon;
class CSimpleSocket;

class CRemoteSession : public CRemoteSessionBase {
 public:
  static constexpr unsigned int DEFAULT_TIMEOUT = CSessionSettings::DEFAULT_TIMEOUT;
  static constexpr unsigned int DEFAULT_SNIFF_TIMEOUT = CSessionSettings::DEFAULT_SNIFF_TIMEOUT;
  // The framed protocol's body, at most.
  static constexpr long MAX_FRAME_LENGTH = 16L * 1024 * 1024;

  CRemoteSession(long id, CHTTPDaemon* daemon);
  ~CRemoteSession() override;

  // The response length put in the response buffer; the base answers nothing.
  virtual long HandleRequest(unsigned char* request, long length);
  virtual unsigned int RunRequestHandlerThread();

  // Attaches the accepted descriptor, records the peer and starts the thread.
  // Takes the connection and starts the session's thread: 1. 0 when the session cannot run
  // (no stop event, the thread did not start): the socket is then left to the caller, who
  // closes it and frees the slot at once, since nothing would ever end such a session.
  int ProcessRequest(int socket, unsigned int ip, unsigned short port);
  // Virtual so that a test can stand in a thread that fails to start.
  virtual int StartThread();
  // Sets the stop event and joins the thread. Called before the session is deleted (the
  // daemon does), and first thing in the destructor of a derived session.
  void StopThread();
  // 1 while the stop event is clear.
  int IsRunning();
  long ConnectionID() const { return m_nConnectionID; }
  // The peer's IPv4 address (host order), recorded by ProcessRequest before the thread starts.
  unsigned int PeerIP() const { return m_nPeerIP; }
  int IsChannelRunning(long channel);
  // Under the send lock: the socket's Send; the count sent.
  long SocketSend(void* data, long length);

  void RefreshSessionInfo(unsigned int ip, unsigned short port, int clear);
  void GetSessionInfo(CSessionInfo* out);
  static void FillSessionInfo(CSessionInfo* dst, CSessionInfo* src);

  // size + 1 bytes, kept for the session's life and grown on demand.
  unsigned char* AllocateResponseBuffer(long size, int zero);
  static long ReadLong(unsigned char*& p, long n);
  static char ReadChar(unsigned char*& p);
  static CString ReadString(unsigned char*& p, long n);
  void LogItem(int) {}

  HANDLE GetStopEvent() const { return m_hStopEvent; }
  CHTTPDaemon* GetDaemon() const { return m_pDaemon; }

 protected:
  // Settles the socket's protocol on the session's thread (TLS sniffing and handshake): false
  // when the connection was rejected and closed.
  bool NegotiateSocket();

  long m_nConnectionID;
  CMutexrRecursive m_threadLock;
  CMutexrRecursive m_sendLock;
  CMutexrRecursive m_infoLock;
  CSessionThreads::Job m_job;  // the request thread's run; under m_threadLock
  HANDLE m_hStopEvent;
  unsigned char* m_pResponse = nullptr;
  long m_nResponseSize = 0;
  CHTTPDaemon* m_pDaemon;
  CSimpleSocket* m_pSocket = nullptr;
  unsigned int m_nTimeOut;
  CSessionInfo m_info;
  // What kind of session this is (the HTTP session: 5).
  int m_nSessionType = 0;
  unsigned int m_nPeerIP = 0;

 private:
  static unsigned int ThreadEntry(void* self);
};
