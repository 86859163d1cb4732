#include "server/http/CHTTPDaemon.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "common/settings/CDvrRegistry.h"
#include "common/system/CPerfmonDataEx.h"
#include "common/system/CurrentModule.h"
#include "common/system/PlatformInfo.h"
#include "common/system/ProcFiles.h"
#include "compat/threads/CVThread.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "compat/system/Logger.h"
#include "compat/threads/ScopedLock.h"
#include "compat/threads/Waits.h"
#include "compat/system/Winsock.h"
#include "recorder/wire/CSimpleSocket.h"
#include "server/http/CHTTPAuthenticationManager.h"
#include "server/http/CHTTPDThrottleControl.h"
#include "server/live/CLiveVideoStream.h"
#include "server/live/CLiveVideoStreamManager.h"
#include "server/rtmp/RtmpSessionManager.h"
#include "server/http/CRemoteSession.h"
#include "server/http/CRemoteSessionHTTP.h"
#include "server/http/CSessionInfo.h"
#include "server/http/CSessionThreads.h"

namespace {

constexpr int kSocketBufferSize = 65535;
constexpr DWORD kMonitorRoundMs = 1000;
constexpr int kSampleEveryRounds = 5;
constexpr LONGLONG kMinCommittedKB = 1;

}  // namespace

CHTTPDaemon::CHTTPDaemon(tagEnumIPDaemon type, CLiveVideoStreamManager* mainStreams,
                         CLiveVideoStreamManager* subStreams)
    : m_pMainStreams(mainStreams), m_pSubStreams(subStreams), m_eType(type) {
  CDvrRegistry registry(0);
  unsigned int throughput = registry.ReadIntValue("HTTPThroughput", 0);
  m_nCPULimit = static_cast<long>(registry.ReadIntValue("ReduceResolutionMaxCPU", DEFAULT_CPU_LIMIT));
  m_nProcessMemoryLimitKB = GetProcessMemoryLimitKB();
  WSADATA data;
  WSAStartup(0x0202, &data);
  m_hListening = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_hStartDone = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  m_hListenerStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_hMonitorStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_hRtmpCheckStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_hSessionEnded = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  m_sessionSettings = CSessionSettings::Read();
  if (m_pMainStreams) m_pMainStreams->SetDaemon(this);
  if (m_pSubStreams) m_pSubStreams->SetDaemon(this);
  if (m_eType == IP_DAEMON_HTTP && throughput != 0) m_pThrottle = new CHTTPDThrottleControl(throughput);
  m_pAuthentication = new CHTTPAuthenticationManager();
  m_pRtmpSessions = new RtmpSessionManager(this);
  MaxConnections(DEFAULT_MAX_CLIENTS);
}

CHTTPDaemon::~CHTTPDaemon() {
  // Streaming threads may outlive this daemon: they must no longer ask it for the load.
  if (m_pMainStreams) m_pMainStreams->SetDaemon(nullptr);
  if (m_pSubStreams) m_pSubStreams->SetDaemon(nullptr);
  StopListener();
  // The check thread is gone: the pushes end here, while their feeds still exist.
  delete m_pRtmpSessions;
  m_pRtmpSessions = nullptr;
  CloseHandle(m_hListening);
  CloseHandle(m_hStartDone);
  CloseHandle(m_hListenerStop);
  CloseHandle(m_hMonitorStop);
  CloseHandle(m_hRtmpCheckStop);
  {
    ScopedLock hold(m_slotLock);
    ReleaseAllSessions();
    free(m_pSessions);
    m_pSessions = nullptr;
    m_nMaxConnections = 0;
  }
  // No session thread is left to set it.
  CloseHandle(m_hSessionEnded);
  delete m_pThrottle;
  // After the sessions: none of them logs in any more.
  delete m_pAuthentication;
  m_pAuthentication = nullptr;
  WSACleanup();
}

void CHTTPDaemon::MaxConnections(long n) {
  ScopedLock hold(m_slotLock);
  if (n == m_nMaxConnections) return;
  CRemoteSession** table = n >= 1 ? static_cast<CRemoteSession**>(calloc(static_cast<size_t>(n), sizeof *table)) : nullptr;
  if (!table) {
    ReleaseAllSessions();
    free(m_pSessions);
    m_pSessions = nullptr;
    m_nMaxConnections = 0;
    return;
  }
  const long old = m_nMaxConnections;
  for (long i = 0; i < old && i < n; ++i) table[i] = m_pSessions[i];
  for (long i = old - 1; i >= n; --i) ReleaseSession(i);
  free(m_pSessions);
  m_pSessions = table;
  m_nMaxConnections = n;
}

void CHTTPDaemon::Listening(int on) {
  if (on)
    StartListener();
  else
    StopListener();
}

int CHTTPDaemon::Listening() {
  WaitForSingleObject(m_hStartDone, LISTEN_START_WAIT_MS);
  return WaitForSingleObject(m_hListening, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

void CHTTPDaemon::StartListener() {
  ScopedLock hold(m_threadLock);
  StopListener();
  ResetEvent(m_hStartDone);
  // Each thread waits on its own stop event, shared with its CVThread, and never needs the
  // thread lock that its stop holds.
  ResetEvent(m_hMonitorStop);
  ResetEvent(m_hListenerStop);
  ResetEvent(m_hRtmpCheckStop);
  if (m_pRtmpSessions) m_pRtmpSessions->AbortStarts(false);
  m_pMonitor = new CVThread(m_hMonitorStop);
  m_pMonitor->StartThread(MonitorEntry, this, 4, "ORVEX");
  m_pListener = new CVThread(m_hListenerStop);
  m_pListener->StartThread(ListenerEntry, this, 4, "ORVEX");
  m_pRtmpCheck = new CVThread(m_hRtmpCheckStop);
  m_pRtmpCheck->StartThread(RtmpCheckEntry, this, 4, "ORVEX");
}

void CHTTPDaemon::StopListener() {
  {
    ScopedLock hold(m_threadLock);
    delete m_pListener;
    m_pListener = nullptr;
    delete m_pMonitor;
    m_pMonitor = nullptr;
    delete m_pRtmpCheck;
    m_pRtmpCheck = nullptr;
  }
  // A session inside an RTMP start would hold the join below for the connect's time-out.
  if (m_pRtmpSessions) m_pRtmpSessions->AbortStarts(true);
  {
    ScopedLock slots(m_slotLock);
    ReleaseAllSessions();
  }
  CSessionThreads::EndIdle(2000);
}

unsigned int CHTTPDaemon::ListenerEntry(void* self) { return static_cast<CHTTPDaemon*>(self)->RunListener(); }
unsigned int CHTTPDaemon::MonitorEntry(void* self) { return static_cast<CHTTPDaemon*>(self)->RunMonitor(); }
unsigned int CHTTPDaemon::RtmpCheckEntry(void* self) { return static_cast<CHTTPDaemon*>(self)->RunRtmpCheck(); }

unsigned int CHTTPDaemon::RunListener() {
  HANDLE stop = m_hListenerStop;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  if (fd >= 0) {
    // Address reuse only: with port reuse a second server (a stale one, or a second start)
    // would bind the same port without an error and take a share of the clients.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(m_nLocalPort.load());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    LogOutputLevel(2, __FILE__, __LINE__, __func__, "HTTP port %u: bind failed (%s)", m_nLocalPort.load(), strerror(errno));
    SetEvent(m_hStartDone);
    ResetEvent(m_hListening);
    if (fd >= 0) close(fd);
    return 0;
  }
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) m_nLocalPort.store(ntohs(address.sin_port));
  int size = kSocketBufferSize;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (listen(fd, LISTEN_BACKLOG) != 0) {
    LogOutputLevel(2, __FILE__, __LINE__, __func__, "HTTP port %u: listen failed (%s)", m_nLocalPort.load(), strerror(errno));
    SetEvent(m_hStartDone);
    close(fd);
    return 0;
  }
  SetEvent(m_hListening);
  SetEvent(m_hStartDone);
  LogOutputLevel(6, __FILE__, __LINE__, __func__, "HTTP daemon listening on port %u", m_nLocalPort.load());

  while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    int client = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (client >= 0) {
      char dotted[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
      {
        ScopedLock hold(m_lock);
        m_strRemoteIP = dotted;
      }
      if (!CreateSession(client, ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port))) close(client);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // Out of descriptors or memory: give the system a moment instead of spinning on it.
      WaitForSingleObject(stop, ACCEPT_RETRY_MS);
      continue;
    }
    // Sessions that ended since are released first: their slots and threads are free again.
    if (WaitForSingleObject(m_hSessionEnded, 0) == WAIT_OBJECT_0) {
      UpdateSessionStatus();
      continue;
    }
    struct pollfd fds[3] = {{fd, POLLIN, 0}, {EventDescriptor(stop), POLLIN, 0}, {EventDescriptor(m_hSessionEnded), POLLIN, 0}};
    const nfds_t n = fds[1].fd < 0 ? 1 : fds[2].fd < 0 ? 2 : 3;
    if (poll(fds, n, -1) < 0 && errno != EINTR) {
      SetEvent(stop);
    }
  }
  ResetEvent(m_hListening);
  close(fd);
  return 0;
}

namespace {

// The recorder's own programs connect from here; they are never limited or refused.
constexpr unsigned int kThisHost = 0x7F000001;

}  // namespace

bool CHTTPDaemon::RefusesPlainRemote(unsigned int ipHostOrder) {
  if (ipHostOrder == kThisHost || GetHTTPSCertContext()) return false;
  CDvrRegistry registry(0);
  if (!registry.ReadIntValue("HTTPSOnlyEnabled", 0) || registry.ReadIntValue("HTTPOnlyEnabled", 0)) return false;
  if (!m_bPlainRefusalLogged.exchange(true))
    LogOutputLevel(2, __FILE__, __LINE__, __func__,
                   "HTTPS only is set but no certificate and key are usable: connections from other hosts are closed");
  return true;
}

bool CHTTPDaemon::MayTakeSlot(unsigned int ipHostOrder) {
  if (ipHostOrder == kThisHost) return true;
  long held = 0;
  for (long i = 0; i < m_nMaxConnections; ++i)
    if (m_pSessions[i] && m_pSessions[i]->PeerIP() == ipHostOrder) ++held;
  return held < PerAddressLimit();
}

int CHTTPDaemon::CreateSession(int socket, unsigned int ipHostOrder, unsigned short portHostOrder) {
  if (RefusesPlainRemote(ipHostOrder)) return 0;
  ScopedLock hold(m_slotLock);
  long id = MayTakeSlot(ipHostOrder) ? GetConnectionID() : -1;
  // A full table (or an address at its share) may hold sessions that have already ended (the
  // monitor releases them only once a second): release them now and look again before
  // refusing the connection.
  if (id < 0) {
    UpdateSessionStatus();
    id = MayTakeSlot(ipHostOrder) ? GetConnectionID() : -1;
  }
  if (id < 0) return 0;
  CRemoteSession* session = NewSession(id);
  if (!session) return 0;
  m_pSessions[id] = session;
  if (!session->ProcessRequest(socket, ipHostOrder, portHostOrder)) {
    // A session that cannot run would hold its slot for ever: gone at once, and the caller
    // closes the connection.
    m_pSessions[id] = nullptr;
    session->StopThread();
    delete session;
    return 0;
  }
  return 1;
}

CRemoteSession* CHTTPDaemon::NewSession(long id) { return new CRemoteSessionHTTP(id, this, m_pThrottle); }

void CHTTPDaemon::ReleaseSession(long id) {
  ScopedLock hold(m_slotLock);
  if (id < 0 || id >= m_nMaxConnections || !m_pSessions || !m_pSessions[id]) return;
  CRemoteSession* session = m_pSessions[id];
  m_pSessions[id] = nullptr;
  // The thread ends while the whole object still exists: it may be inside a virtual call of
  // the derived session, whose part the destructor would take away first.
  session->StopThread();
  delete session;
  ++m_nReleased;
}

void CHTTPDaemon::SessionEnded() { SetEvent(m_hSessionEnded); }

CSessionSettings CHTTPDaemon::GetSessionSettings() {
  ScopedLock hold(m_lock);
  return m_sessionSettings;
}

void CHTTPDaemon::ReleaseAllSessions() {
  ScopedLock hold(m_slotLock);
  for (long i = 0; i < m_nMaxConnections; ++i) ReleaseSession(i);
}

void CHTTPDaemon::UpdateSessionStatus() {
  ScopedLock hold(m_slotLock);
  for (long i = 0; i < m_nMaxConnections; ++i) {
    if (m_pSessions[i] && !m_pSessions[i]->IsRunning()) ReleaseSession(i);
  }
}

long CHTTPDaemon::GetConnectionID() {
  ScopedLock hold(m_slotLock);
  for (long i = 0; i < m_nMaxConnections; ++i) {
    if (!m_pSessions[i]) return i;
  }
  return -1;
}

long CHTTPDaemon::SessionCount() {
  ScopedLock hold(m_slotLock);
  long count = 0;
  for (long i = 0; i < m_nMaxConnections; ++i) count += m_pSessions[i] ? 1 : 0;
  return count;
}

int CHTTPDaemon::IsCPUUsageHigh(long limit) {
  return m_nCPUUsage.load(std::memory_order_relaxed) > (limit < 1 ? m_nCPULimit : limit) ? 1 : 0;
}

CLiveVideoStream* CHTTPDaemon::GetFeed(long channel) {
  return m_pMainStreams ? m_pMainStreams->GetLiveFeed(channel) : nullptr;
}

CString CHTTPDaemon::GetRemoteIP() {
  ScopedLock hold(m_lock);
  return m_strRemoteIP;
}

long CHTTPDaemon::GetSessionInfo(CSessionInfo* out) {
  ScopedLock hold(m_slotLock);
  long count = 0;
  for (long i = 0; out && i < m_nMaxConnections; ++i) {
    if (m_pSessions[i]) {
      m_pSessions[i]->GetSessionInfo(&out[i]);
    } else {
      out[i] = CSessionInfo();
    }
    if (out[i].dwIP) ++count;
  }
  return count;
}

int CHTTPDaemon::ComputeMemUsageHigh(const StructPerfmonDataEx& sample, unsigned long processLimitKB) {
  std::string meminfo;
  unsigned long long available = 0;
  if (ReadProcFile("/proc/meminfo", meminfo) && ProcKeyValue(meminfo, "MemAvailable:", available))
    return static_cast<LONGLONG>(available) <= MEMORY_HEADROOM_KB ? 1 : 0;
  if (sample.nCommittedKBytes >= kMinCommittedKB)
    return sample.nCommitLimitKBytes - sample.nCommittedKBytes <= MEMORY_HEADROOM_KB ? 1 : 0;
  return static_cast<LONGLONG>(processLimitKB) - sample.nPrivateKBytes <= MEMORY_HEADROOM_KB ? 1 : 0;
}

unsigned int CHTTPDaemon::RunMonitor() {
  HANDLE stop = m_hMonitorStop;
  CString module = GetCurrentModuleName();
  int dot = module.ReverseFind('.');
  if (dot > 0) module = module.Left(dot);
  CPerfmonDataEx perfmon(module);
  for (int round = 1; WaitForSingleObject(stop, kMonitorRoundMs) == WAIT_TIMEOUT; ++round) {
    UpdateSessionStatus();
    if (round % kSampleEveryRounds) continue;
    {
      CSessionSettings fresh = CSessionSettings::Read();
      ScopedLock hold(m_lock);
      m_sessionSettings = fresh;
    }
    // The memory of ended sessions and of camera streams that stopped (their threads' arenas,
    // picture, decoder and request buffers) goes back to the system instead of staying with
    // the allocator for the next burst.
    const long released = m_nReleased.load();
    const long streams = CLiveVideoStream::c_dwRunningStreams.load();
    if (released != m_nReleasedAtTrim || streams < m_nStreamsAtTrim) {
      m_nReleasedAtTrim = released;
      malloc_trim(0);
    }
    m_nStreamsAtTrim = streams;
    StructPerfmonDataEx sample{};
    perfmon.UpdateSamples(&sample, kMonitorRoundMs);
    // A failed sample leaves the CPU figure as it was; memory falls back by itself.
    if (sample.nCommittedKBytes >= kMinCommittedKB) m_nCPUUsage = static_cast<int>(sample.nTotalCpu);
    m_bMemUsageHigh = ComputeMemUsageHigh(sample, m_nProcessMemoryLimitKB);
  }
  return 0;
}

unsigned int CHTTPDaemon::RunRtmpCheck() {
  HANDLE stop = m_hRtmpCheckStop;
  while (WaitForSingleObject(stop, kMonitorRoundMs) == WAIT_TIMEOUT)
    if (m_pRtmpSessions) m_pRtmpSessions->checkSession();
  return 0;
}
