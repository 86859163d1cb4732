// The one TCP socket class of the system: a non-blocking IPv4 stream socket with a time-out
// measured from the last progress, a stop event that aborts every wait, whole-buffer and
// single-chunk transfers, delimiter-bounded reads, silent skipping of "$KEEPALIVE$" records,
// and a client side for reaching a named recorder through the relay tunnel (hosts "[T]...",
// "[U]...", "[F]..."), whose payloads then travel behind relay messages enciphered with the
// session cipher.
//
// Results follow the BOOL convention (1 success, 0 failure) with the reason in the thread's
// Winsock last error: 10036 busy, 10053 aborted, 10060 timed out, 20000 tunnel refused by
// the relay, 20001 tunnel request not sent, 20002 relay not reachable, 20003 relay address
// did not resolve. A socket is used by one thread at a time; the busy flag only refuses a
// second transfer, and another thread stops a transfer by signalling the stop event.
#pragma once

#include <atomic>

#include "compat/system/Win32Types.h"

class OrvexEncryption;
class OrvexDecryption;

// Winsock numbers of the failures of this class.
#define SIMPLESOCKET_ERROR_BUSY 10036
#define SIMPLESOCKET_ERROR_ABORTED 10053
#define SIMPLESOCKET_ERROR_TIMEDOUT 10060
#define SIMPLESOCKET_ERROR_TUNNEL_REFUSED 20000
#define SIMPLESOCKET_ERROR_TUNNEL_NOT_SENT 20001
#define SIMPLESOCKET_ERROR_RELAY_UNREACHABLE 20002
#define SIMPLESOCKET_ERROR_RELAY_UNRESOLVED 20003

class CSimpleSocket {
 public:
  static constexpr unsigned int DEFAULT_TIMEOUT = 30000;
  static constexpr unsigned int TUNNEL_HANDSHAKE_TIMEOUT = 15000;
  static constexpr int AES_KEY_LENGTH = 16;

  CSimpleSocket();
  virtual ~CSimpleSocket();
  CSimpleSocket(const CSimpleSocket&) = delete;
  CSimpleSocket& operator=(const CSimpleSocket&) = delete;

  // Releases what the socket holds and resets every field, with a new stop event.
  virtual void Initialize();
  // Close, then drops the stop event and the remote host.
  virtual void Uninitialize();

  virtual unsigned int GetTimeOut() { return m_nTimeOut; }
  virtual void SetTimeOut(unsigned int milliseconds) { m_nTimeOut = milliseconds; }
  virtual int IsPumpingProgressMessage() { return m_bPumpingProgressMessage; }
  virtual void SetPumpingProgressMessage(int on) { m_bPumpingProgressMessage = on; }
  virtual int IsPumpingMessages() { return m_bPumpingMessages; }
  virtual void SetPumpingMessages(int on) { m_bPumpingMessages = on; }

  virtual HANDLE GetStopEvent() { return m_hStopEvent; }
  virtual HANDLE GetSocketEvent() { return nullptr; }
  // Holds a duplicate of h (closing the current one); null leaves none.
  virtual void SetStopEvent(void* h);

  virtual int GetRecvBufSize();
  virtual void SetRecvBufSize(int size);
  virtual int GetSendBufSize();
  virtual void SetSendBufSize(int size);
  virtual int IsNagleEnabled();
  virtual void SetNagleEnabled(int on);

  virtual int HadTimeOut() { return m_bHadTimeOut; }
  virtual int IsLocalHost();
  virtual int IsClosedByRemotePeer() { return m_bClosedByRemotePeer; }
  // Switching on a tunnel socket sends "CERC": the relay then carries the bytes both ways
  // without per-transfer messages, and Receive undoes the relay substitution.
  virtual void SetContinueTransferFlag(int on);
  virtual int GetContinueTransferFlag() { return m_bContinueTransfer; }

  // host: a name or dotted address, or "[T]target@relay:port" (also "[U]", "[F]").
  virtual int Connect(const char* host, unsigned int port);
  virtual int Attach(int fd, int withPeer);
  virtual int Detach();

  // Whole transfers: the number of bytes moved (len on success).
  virtual int Send(void* buf, int len, int flags);
  virtual int Receive(void* buf, int len, int flags, int poll);
  // One read of at most len bytes: the count, 0 for nothing yet, -1 closed (busy: 0, 10036).
  virtual int ReceiveChunk(void* buf, int len, int flags);
  // Reads until the bytes received end with the delimiter: 1, or 0 with the socket closed.
  virtual int ReceiveMsg(const char* delimiter, void* buf, int size, int flags);
  // The same one byte at a time.
  virtual int ReceiveUntilDelimiter(const char* delimiter, void* buf, int size, int flags);

  virtual void Close();
  virtual int IsConnected(const char* host, unsigned int port, int probe);
  virtual const char* GetRemoteHost() { return m_pszRemoteHost; }
  virtual unsigned int GetRemotePort() { return m_nRemotePort; }
  virtual unsigned int GetNumKeepAlivePacketsReceived() { return m_nKeepAlivePackets; }
  virtual void SetNumKeepAlivePacketsReceived(unsigned int n) { m_nKeepAlivePackets = n; }
  // Milliseconds since the last transfer that moved bytes; 0xFFFFFFFF when none ever did.
  virtual DWORD GetInactiveTimeElapsed();
  virtual int HasRecvData();
  virtual int IsNeedReconnect(const char* host, unsigned short port);
  virtual void EnableWaitPing(int on, unsigned int time, unsigned int count);
  virtual operator int() { return m_hSocket; }

 protected:
  virtual int ConnectTCP(const char* host, unsigned int port);
  virtual int AllocateSocket();
  virtual int Transfer(int send, void* buf, int len, int flags, int framed, int poll);
  virtual int TransferChunk(int send, void* buf, int len, int flags, int unused);
  virtual int TransferRaw(int send, void* buf, int len, int flags);
  virtual int PumpProgressMessage() { return 0; }
  // Waits of up to 100 ms (ended early by the stop event): 1 ready, 0 nothing, -1 error.
  virtual int WaitConnect();
  virtual int WaitRead();
  virtual int WaitWrite();
  virtual int IsUDPConnect(const char* host);
  virtual int IsTUNConnect(const char* host);
  virtual int IsForceUdpConnect(const char* host);
  virtual int TUNTraversal(const char* rest, unsigned int port);

 public:
  // Resolves name under the resolver lock and copies the dotted address into out (at most
  // len - 1 characters, always NUL-terminated). 1 on success.
  static int GetHostIPAddress(const char* name, char* out, int len);
  void GenerateAESPrivateKey();
  void SetupOrvexCryption();
  // Copies the 16-byte wire form of the session key.
  void SetAESPrivateKeyTo(char* out, int len);
  void SetUpstreamThrottleRate(long) {}
  void SetDownstreamThrottleRate(long) {}

 protected:
  // For this class and the TLS socket built on it.
  void ResetFields();
  void ReleaseAll();
  bool StopSignalled();
  int Poll(short events);
  // The reason of a failure, readable through WSAGetLastError (which reports errno first).
  static void SetSocketError(int code);
  // ReceiveMsg (chunks) and ReceiveUntilDelimiter (one byte at a time).
  int ReceiveDelimited(const char* delimiter, void* buf, int size, int flags, bool byteByByte);
  // The whole-transfer loop without the busy flag (the caller holds it).
  int TransferLoop(int send, void* buf, int len, int flags);
  int SendRelayMessage(const char* command, int len, DWORD flags);
  void SetRemote(const char* host, DWORD ipv4, unsigned int port);
  void FreeRemoteHost();

  int m_hSocket;
  unsigned int m_nTimeOut;
  std::atomic<int> m_bBusy;
  int m_bPumpingProgressMessage;
  int m_bPumpingMessages;
  HANDLE m_hStopEvent;
  int m_bHadTimeOut;
  char* m_pszRemoteHost;
  DWORD m_dwRemoteIP;
  unsigned int m_nRemotePort;
  int m_bClosedByRemotePeer;
  unsigned int m_nKeepAlivePackets;
  ULONGLONG m_nLastActivity;
  HANDLE m_hWaitArray[1];
  int m_bUDP;
  int m_bTunnel;
  int m_bContinueTransfer;
  int m_bWaitPingEnabled;
  unsigned int m_nWaitPingTime;
  unsigned int m_nWaitPingCount;
  OrvexEncryption* m_pEncryptor;
  OrvexDecryption* m_pDecryptor;
  BYTE m_aesKey[AES_KEY_LENGTH];
  BYTE m_aesKeyWire[AES_KEY_LENGTH];
};
