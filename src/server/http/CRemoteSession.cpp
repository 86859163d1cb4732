/*
 * Runs one accepted connection on a pooled thread. The constructor picks a TLS-capable or plain
 * socket from the daemon's settings, certificate context and peer address. ProcessRequest attaches
 * the descriptor and starts ThreadEntry, which negotiates the socket, runs the virtual
 * RunRequestHandlerThread, then sets the stop event and tells the daemon. The manual-reset stop
 * event is the shared end marker: IsRunning polls it, the socket is given it, and StopThread sets
 * it and joins the job. Separate recursive locks guard the thread job, sending and the session
 * information.
 */
#include "server/http/CRemoteSession.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include <openssl/err.h>

#include "compat/time/Clocks.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "compat/system/Logger.h"
#include "compat/threads/ScopedLock.h"
#include "compat/files/VFSFunctions.h"
#include "compat/threads/Waits.h"
#include "recorder/wire/CSimpleSocket.h"
#include "server/http/CHTTPDaemon.h"
#include "server/http/ChannelIndex.h"
#include "server/http/CSecureSocketServer.h"
#include "server/http/CSessionSettings.h"
#include "server/http/CSessionThreads.h"
#include "server/local/LocalServiceRequest.h"

namespace {

constexpr int kFrameHeaderLength = 14;
constexpr unsigned int kClosingTimeOut = 500;

}  // namespace

CRemoteSession::CRemoteSession(long id, CHTTPDaemon* daemon)
    : CRemoteSessionBase(id), m_nConnectionID(id), m_pDaemon(daemon) {
  // Manual reset and initially clear: once set it stays set, so IsRunning reports 0 for good.
  m_hStopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const CSessionSettings settings = daemon ? daemon->GetSessionSettings() : CSessionSettings::Read();
  m_nTimeOut = settings.timeOut;
  const unsigned int httpsOnly = settings.httpsOnly;
  const unsigned int httpOnly = settings.httpOnly;
  const unsigned int sniffTimeOut = settings.sniffTimeOut;
  SSL_CTX* context = daemon ? daemon->GetHTTPSCertContext() : nullptr;
  CString remote = daemon ? daemon->GetRemoteIP() : CString();
  // This host is always served plain; without a usable certificate nobody gets TLS.
  if (!httpOnly && context && strcmp(remote, "127.0.0.1") != 0)
    m_pSocket = new CSecureSocketServer(context, httpsOnly ? 1 : 0, sniffTimeOut);
  else
    m_pSocket = new CSimpleSocket();
  m_pSocket->SetPumpingMessages(0);
  m_pSocket->SetTimeOut(m_nTimeOut);
  m_pSocket->SetStopEvent(m_hStopEvent);
}

CRemoteSession::~CRemoteSession() {
  // Joins the thread before the socket and event it uses are freed.
  StopThread();
  if (m_pSocket) {
    m_pSocket->SetTimeOut(kClosingTimeOut);
    delete m_pSocket;
  }
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  free(m_pResponse);
}

// A 0 answer means the request loop sends nothing and reads the next frame.
long CRemoteSession::HandleRequest(unsigned char*, long) { return 0; }

int CRemoteSession::ProcessRequest(int socket, unsigned int ip, unsigned short port) {
  // Without a stop event (descriptors exhausted) the session could never be seen to end.
  if (!m_hStopEvent) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "session %ld: no stop event, connection closed", m_nConnectionID);
    return 0;
  }
  // Records whether Attach ran, so a failure after it hands the descriptor back with Detach for
  // the caller to close.
  bool attached = false;
  try {
    m_pSocket->Attach(socket, 0);
    attached = true;
    m_nPeerIP = ip;
    RefreshSessionInfo(ip, port, 0);
    if (StartThread()) return 1;
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "session %ld: thread did not start, connection closed",
                   m_nConnectionID);
  } catch (...) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "ORVEX Ignored Assert");
  }
  if (attached) m_pSocket->Detach();
  // A session that failed to start still reads as ended, so IsRunning gives 0 and nothing waits
  // for it.
  SetEvent(m_hStopEvent);  // ended: never running
  return 0;
}

unsigned int CRemoteSession::ThreadEntry(void* self) {
  auto* session = static_cast<CRemoteSession*>(self);
  // The thread served other sessions before: nothing of their TLS errors is this one's.
  ERR_clear_error();
  // The recorder services this session asks give up as soon as it is stopped.
  ScopedRequestStop requestStop(session->m_hStopEvent);
  unsigned int rc = 0;
  try {
    session->NegotiateSocket();
    rc = session->RunRequestHandlerThread();
  } catch (...) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "ORVEX Ignored Assert");
  }
  // Whatever the body did, an ended thread is a finished session for the daemon to reap, at
  // once: its slot is free for the next connection.
  SetEvent(session->m_hStopEvent);
  // The daemon is told last because it may delete the session; only the return follows, and it
  // touches no member.
  if (session->m_pDaemon) session->m_pDaemon->SessionEnded();
  return rc;
}

bool CRemoteSession::NegotiateSocket() {
  auto* secure = dynamic_cast<CSecureSocketServer*>(m_pSocket);
  return secure ? secure->Negotiate() != 0 : true;
}

int CRemoteSession::StartThread() {
  ScopedLock hold(m_threadLock);
  // Waits for any earlier run of the same job before m_job is overwritten, so one session never
  // has two threads at once.
  CSessionThreads::Wait(m_job);
  m_job.fn = ThreadEntry;
  m_job.arg = this;
  return CSessionThreads::Run(m_job) ? 1 : 0;
}

void CRemoteSession::StopThread() {
  ScopedLock hold(m_threadLock);
  // Set before the wait, so a body looping on IsRunning leaves its loop and the join can return.
  SetEvent(m_hStopEvent);
  CSessionThreads::Wait(m_job);
}

int CRemoteSession::IsRunning() {
  // A zero wait only polls: WAIT_TIMEOUT means not yet set. A missing event counts as not running.
  return m_hStopEvent && WaitForSingleObject(m_hStopEvent, 0) == WAIT_TIMEOUT ? 1 : 0;
}

int CRemoteSession::IsChannelRunning(long channel) {
  const long index = ChannelIndex(channel);
  return m_pDaemon && index >= 0 && m_pDaemon->GetFeed(index) ? 1 : 0;
}

long CRemoteSession::SocketSend(void* data, long length) {
  ScopedLock hold(m_sendLock);
  if (!m_pSocket || length < 1) return 0;
  return m_pSocket->Send(data, static_cast<int>(length), 0);
}

void CRemoteSession::RefreshSessionInfo(unsigned int ip, unsigned short port, int clear) {
  ScopedLock hold(m_infoLock);
  if (clear) {
    m_info = CSessionInfo();
    return;
  }
  GetLocalTime(&m_info.stLastActivity);
  if (ip) {
    m_info.dwIP = ip;
    m_info.dwPort = port;
  }
}

void CRemoteSession::GetSessionInfo(CSessionInfo* out) {
  ScopedLock hold(m_infoLock);
  FillSessionInfo(out, &m_info);
}

void CRemoteSession::FillSessionInfo(CSessionInfo* dst, CSessionInfo* src) {
  if (!dst || !src) return;
  // When address, port and last-activity time all equal what the caller already holds, only
  // dwUnchanged is set and the rest of dst is left as it was. Otherwise dst becomes a full copy of
  // src, including src's own dwUnchanged.
  if (dst->dwIP == src->dwIP && dst->dwPort == src->dwPort &&
      memcmp(&dst->stLastActivity, &src->stLastActivity, sizeof(SYSTEMTIME)) == 0) {
    dst->dwUnchanged = 1;
    return;
  }
  *dst = *src;
}

unsigned char* CRemoteSession::AllocateResponseBuffer(long size, int zero) {
  if (size < 0) return nullptr;
  // One byte beyond size is always kept, and the buffer only grows. Example: size 100 on an empty
  // buffer reallocates 101 bytes and records 101; a later size 50 reuses those 101 bytes.
  if (size + 1 > m_nResponseSize) {
    auto* grown = static_cast<unsigned char*>(realloc(m_pResponse, static_cast<size_t>(size) + 1));
    if (!grown) return nullptr;
    m_pResponse = grown;
    m_nResponseSize = size + 1;
  }
  if (zero) memset(m_pResponse, 0, static_cast<size_t>(size) + 1);
  return m_pResponse;
}

long CRemoteSession::ReadLong(unsigned char*& p, long n) {
  char digits[256];
  // Clamped to 0..255 so the text and its terminator fit digits; p advances by the clamped count.
  if (n < 0) n = 0;
  if (n > 255) n = 255;
  memcpy(digits, p, static_cast<size_t>(n));
  digits[n] = '\0';
  p += n;
  return atol(digits);
}

char CRemoteSession::ReadChar(unsigned char*& p) { return static_cast<char>(*p++); }

CString CRemoteSession::ReadString(unsigned char*& p, long n) {
  // An n below 1 reads a NUL-terminated string and steps past its terminator; otherwise exactly n
  // bytes are taken and p moves by n.
  if (n < 1) {
    CString text(reinterpret_cast<const char*>(p));
    p += strlen(reinterpret_cast<const char*>(p)) + 1;
    return text;
  }
  CString text(reinterpret_cast<const char*>(p), static_cast<int>(n));
  p += n;
  return text;
}

unsigned int CRemoteSession::RunRequestHandlerThread() {
  // The thread's file-system start (VFSInitialize) was made once, when the pooled thread began.
  if (m_pSocket->IsConnected(nullptr, 0, 0)) {
    // The loop ends on a short read, a malformed header, a length out of range or a failed send,
    // and when the stop event is set between frames.
    while (IsRunning()) {
      unsigned char header[kFrameHeaderLength + 1] = {0};
      if (m_pSocket->Receive(header, kFrameHeaderLength, 0, 0) != kFrameHeaderLength) break;
      // The 14-byte header is "[[", ten decimal digits, then "]]": "[[0000000100]]" announces a
      // 100-byte body, and any other byte in those positions ends the connection.
      if (memcmp(header, "[[", 2) != 0 || memcmp(header + 12, "]]", 2) != 0) break;
      bool digits = true;
      for (int i = 2; i < 12; ++i) digits = digits && header[i] >= '0' && header[i] <= '9';
      if (!digits) break;
      unsigned char* p = header + 2;
      long length = ReadLong(p, 10);
      // Refused before anything is allocated: ten digits can announce almost 10 GB.
      if (length < 1 || length > MAX_FRAME_LENGTH) break;
      auto* body = static_cast<unsigned char*>(malloc(static_cast<size_t>(length) + 1));
      if (!body) break;
      bool ok = m_pSocket->Receive(body, static_cast<int>(length), 0, 0) == length;
      long answer = ok ? HandleRequest(body, length) : 0;
      free(body);
      if (!ok) break;
      // A positive answer is the byte count HandleRequest put in m_pResponse; all of it must be
      // sent, or the connection ends.
      if (answer > 0 && (!m_pResponse || SocketSend(m_pResponse, answer) != answer)) break;
      RefreshSessionInfo(0, 0, 0);
    }
  }
  RefreshSessionInfo(0, 0, 1);
  // Ended before the client sees the close: a client that connects again at once finds
  // the slot free. Whoever releases the session still waits for this body to return.
  SetEvent(m_hStopEvent);
  m_pSocket->Close();
  return 0;
}
