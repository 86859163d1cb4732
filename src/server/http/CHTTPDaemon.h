// The HTTP daemon: accepts the connections of the HTTP port, gives each a slot of a fixed
// table and a session on its own thread, reaps finished sessions, samples CPU and memory load
// for the request guard, runs the periodic RTMP push check, and owns what all sessions share
// (TLS context, login cache, RTMP session list, throughput limiter).
//
// Locks: the slot lock is held while a session is built, started and deleted (the TLS
// sniffing and handshake run later, on the session's thread); the thread lock guards the
// three thread objects; the general lock guards the remote IP text and the session settings.
//
// A session that ends wakes the listener, which releases it at once. The monitor hands the
// memory of released sessions and stopped camera streams back to the system (malloc_trim).
#pragma once

#include <atomic>

#include <openssl/ssl.h>

#include "compat/threads/CMutexrRecursive.h"
#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"
#include "server/http/CHTTPSCertContext.h"
#include "server/http/CSessionSettings.h"

class CVThread;
class CRemoteSession;
class CLiveVideoStream;
class CLiveVideoStreamManager;
class CHTTPDThrottleControl;
class CHTTPAuthenticationManager;
class RtmpSessionManager;
struct CSessionInfo;
struct StructPerfmonDataEx;

enum tagEnumIPDaemon { IP_DAEMON_HTTP = 5 };

class CHTTPDaemon {
 public:
  static constexpr long DEFAULT_MAX_CLIENTS = 100;
  static constexpr long DEFAULT_CPU_LIMIT = 75;
  // Memory is high when no more than this is left, KiB.
  static constexpr LONGLONG MEMORY_HEADROOM_KB = 511999;
  static constexpr int LISTEN_BACKLOG = 4096;
  static constexpr DWORD LISTEN_START_WAIT_MS = 10000;
  // Pause after an accept failure other than "would block" (descriptors exhausted, ...).
  static constexpr DWORD ACCEPT_RETRY_MS = 100;

  CHTTPDaemon(tagEnumIPDaemon type, CLiveVideoStreamManager* mainStreams, CLiveVideoStreamManager* subStreams);
  virtual ~CHTTPDaemon();
  CHTTPDaemon(const CHTTPDaemon&) = delete;
  CHTTPDaemon& operator=(const CHTTPDaemon&) = delete;

  // Resizes the slot table; below 1 no connection is served.
  void MaxConnections(long n);
  long MaxConnections() const { return m_nMaxConnections; }
  // The port to listen on; once listening, the port bound (also when 0 asked for any).
  unsigned short LocalPort() const { return m_nLocalPort.load(); }
  void LocalPort(unsigned short port) { m_nLocalPort.store(port); }
  // Non-zero starts the threads, zero stops them and releases every session.
  void Listening(int on);
  // Waits up to 10 s for the listener to bind: 1 when it listens.
  int Listening();

  // Builds, starts and stores a session in the first free slot: 1 when a slot was taken. A
  // remote address (any but 127.0.0.1) takes at most PerAddressLimit slots, so that one peer
  // cannot hold the table against everyone else; with HTTPS only set and no usable TLS
  // context a remote address gets none (it would be served in plain).
  int CreateSession(int socket, unsigned int ipHostOrder, unsigned short portHostOrder);
  // Half the table (at least one slot).
  long PerAddressLimit() const { return m_nMaxConnections / 2 > 0 ? m_nMaxConnections / 2 : 1; }
  void ReleaseSession(long id);
  void ReleaseAllSessions();
  // Releases every session whose thread has ended.
  void UpdateSessionStatus();
  // Called by a session's thread as it ends: the listener releases it without waiting for
  // the monitor.
  void SessionEnded();
  // What a new session reads (see CSessionSettings).
  CSessionSettings GetSessionSettings();
  // Sessions released since the daemon started (tests).
  long ReleasedCount() const { return m_nReleased.load(); }
  // The first free slot, -1 when none.
  long GetConnectionID();
  // Sessions in slots now.
  long SessionCount();

  // CPU above limit (the configured limit for a limit below 1).
  int IsCPUUsageHigh(long limit);
  int IsMemUsageHigh() { return m_bMemUsageHigh.load(std::memory_order_relaxed); }
  // Whether memory is high for one sample: MemAvailable of /proc/meminfo when it can be read
  // (page cache is not counted as used), else the sample's commit figures.
  static int ComputeMemUsageHigh(const StructPerfmonDataEx& sample, unsigned long processLimitKB);

  // The main-stream manager's live stream of a channel (callers pass it modulo 10000); null
  // while the recorder does not report that camera recording. Virtual for tests.
  virtual CLiveVideoStream* GetFeed(long channel);
  // Null when no usable certificate and key are installed.
  SSL_CTX* GetHTTPSCertContext() { return m_certContext.GetCertContext(); }
  CString GetRemoteIP();
  CHTTPAuthenticationManager* GetHTTPAuthenticationManager() { return m_pAuthentication; }
  RtmpSessionManager* GetRtmpSessionManager() { return m_pRtmpSessions; }
  // Null unless "HTTPThroughput" is set.
  CHTTPDThrottleControl* GetThrottleControl() { return m_pThrottle; }
  // One record per slot into out (MaxConnections entries); the count with a peer address.
  long GetSessionInfo(CSessionInfo* out);

 protected:
  // The session of a new connection in slot id. Sessions serving HTTP replace this.
  virtual CRemoteSession* NewSession(long id);

 private:
  static unsigned int ListenerEntry(void* self);
  static unsigned int MonitorEntry(void* self);
  static unsigned int RtmpCheckEntry(void* self);
  unsigned int RunListener();
  unsigned int RunMonitor();
  unsigned int RunRtmpCheck();
  void StartListener();
  void StopListener();
  // Whether a connection from ip must be closed unserved because only HTTPS is allowed and
  // there is no TLS context; logged the first time.
  bool RefusesPlainRemote(unsigned int ipHostOrder);
  // Under the slot lock: whether ip may take one more slot.
  bool MayTakeSlot(unsigned int ipHostOrder);

  CVThread* m_pListener = nullptr;
  CVThread* m_pMonitor = nullptr;
  CVThread* m_pRtmpCheck = nullptr;
  std::atomic<unsigned short> m_nLocalPort{0};
  long m_nMaxConnections = 0;
  long m_nCPULimit;
  HANDLE m_hListening;
  HANDLE m_hStartDone;
  HANDLE m_hListenerStop;
  HANDLE m_hMonitorStop;
  HANDLE m_hRtmpCheckStop;
  HANDLE m_hSessionEnded;  // auto-reset: a session's thread has ended
  CSessionSettings m_sessionSettings;  // under m_lock
  std::atomic<long> m_nReleased{0};
  long m_nReleasedAtTrim = 0;  // monitor thread only
  long m_nStreamsAtTrim = 0;   // running camera streams at the last round; monitor thread only
  // Written by the monitor, read by every session's and streaming thread.
  std::atomic<int> m_nCPUUsage{0};
  std::atomic<int> m_bMemUsageHigh{0};
  std::atomic<bool> m_bPlainRefusalLogged{false};
  unsigned long m_nProcessMemoryLimitKB;
  CHTTPDThrottleControl* m_pThrottle = nullptr;
  CLiveVideoStreamManager* m_pMainStreams;
  CLiveVideoStreamManager* m_pSubStreams;
  CRemoteSession** m_pSessions = nullptr;
  tagEnumIPDaemon m_eType;
  CMutexrRecursive m_lock;
  CMutexrRecursive m_threadLock;
  CMutexrRecursive m_slotLock;
  RtmpSessionManager* m_pRtmpSessions = nullptr;
  CHTTPSCertContext m_certContext;
  CString m_strRemoteIP;
  CHTTPAuthenticationManager* m_pAuthentication = nullptr;
};
