#include "server/rtmp/CRtmpSession.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <chrono>

#include <librtmp/rtmp.h>

#include "compat/system/CMemBuf.h"
#include "compat/threads/CVThread.h"
#include "compat/threads/Events.h"
#include "compat/system/Logger.h"
#include "compat/threads/Waits.h"
#include "server/rtmp/CMacAddress.h"
#include "server/live/ILiveFeedSource.h"
#include "server/rtmp/RtmpAdapter.h"
#include "recorder/media/CodecUtil.h"

namespace {
constexpr unsigned int kPacketVideo = 9;
constexpr int kHeaderLarge = 0;
constexpr int kHeaderMedium = 1;
constexpr int kChannelVideo = 4;
}  // namespace

CRtmpSession::CRtmpSession(const char* urlPrefix, long, int channel)
    : CRemoteSessionBase(0),
      m_nCamera(channel + 1),
      m_pAdapter(RtmpAdapter::GetInstance()),
      m_hDataEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hStopEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {
  m_bRawFrameAlways = 1;
  bool macFound = false;
  // A URL cut short would publish somewhere else: it is refused instead.
  m_bUrlValid = MakeRtmpUrl(urlPrefix, channel, m_szUrl, &macFound);
  m_bMacFound = macFound;
}

bool CRtmpSession::MakeRtmpUrl(const char* urlPrefix, int channel, char (&url)[kUrlSize], bool* macFound) {
  CString mac = GetMacAddressInstance().CGetMacAddress();
  if (macFound) *macFound = !mac.IsEmpty();
  const int n = snprintf(url, kUrlSize, "%s%sCamera%d", urlPrefix ? urlPrefix : "", static_cast<const char*>(mac),
                         channel + 1);
  return n > 0 && static_cast<size_t>(n) < kUrlSize;
}

CRtmpSession::~CRtmpSession() {
  Stop();
  CloseHandle(m_hDataEvent);
  CloseHandle(m_hStopEvent);
}

void CRtmpSession::SetSessionStatus(int status) {
  std::lock_guard<std::mutex> lock(m_statusLock);
  m_nStatus = status;
}

int CRtmpSession::GetSessionStatus() {
  std::lock_guard<std::mutex> lock(m_statusLock);
  return m_nStatus;
}

int CRtmpSession::Connect(int checkConnected) {
  if (!m_pAdapter->IsComplete()) return 0;
  m_connectUrl = std::string("rtmp://") + m_szUrl;
  RTMP* r = m_pAdapter->RTMP_Alloc();
  if (!r) return 0;
  m_pAdapter->Rtmp_Init(r);
  bool ok;
  {
    // Published before the library makes its socket, so that Abort can shut it down.
    std::lock_guard<std::mutex> lock(m_connectionLock);
    ok = !IsSignalled(m_hStopEvent);
    if (ok) m_pConnecting = r;
  }
  ok = ok && m_pAdapter->RTMP_SetUp(r, m_connectUrl.data());
  if (ok) m_pAdapter->RTMP_EnableWrite(r);
  ok = ok && m_pAdapter->RTMP_Connect(r, nullptr) && m_pAdapter->RTMP_ConnectStream(r, 0);
  if (ok && checkConnected) ok = m_pAdapter->RTMP_IsConnected(r);
  {
    std::lock_guard<std::mutex> lock(m_connectionLock);
    m_pConnecting = nullptr;
    // A stop that came while connecting wins over a connection made.
    if (ok && !IsSignalled(m_hStopEvent)) {
      m_pRtmp = r;
      return 1;
    }
  }
  m_pAdapter->RTMP_Close(r);
  m_pAdapter->RTMP_Free(r);
  return 0;
}

void CRtmpSession::ShutdownSockets() {
  std::lock_guard<std::mutex> lock(m_connectionLock);
  for (RTMP* r : {m_pRtmp, m_pConnecting})
    if (r && r->m_sb.sb_socket >= 0) shutdown(r->m_sb.sb_socket, SHUT_RDWR);
}

void CRtmpSession::Abort() {
  SetEvent(m_hStopEvent);
  ShutdownSockets();
}

bool CRtmpSession::WaitForStop(unsigned int ms) { return WaitForSingleObject(m_hStopEvent, ms) == WAIT_OBJECT_0; }

bool CRtmpSession::IsPushableType(int type) {
  return type == eMediaH264 || type == eMediaH264Hik || type == eMediaH264Ipp;
}

void CRtmpSession::Disconnect() {
  RTMP* r;
  {
    std::lock_guard<std::mutex> lock(m_connectionLock);
    r = m_pRtmp;
    m_pRtmp = nullptr;
  }
  if (r) {
    m_pAdapter->RTMP_Close(r);
    m_pAdapter->RTMP_Free(r);
  }
}

int CRtmpSession::Start() {
  if (!m_bMacFound || !m_bUrlValid) return 0;
  if (!Connect(1)) return 0;
  std::lock_guard<std::mutex> lock(m_threadLock);
  // An Abort during the connect stands: the event is not reset here.
  if (IsSignalled(m_hStopEvent)) {
    Disconnect();
    return 0;
  }
  SetSessionStatus(1);
  // The push's start, read here rather than by the send thread: a thread that runs late
  // must not take a later time and so put off the reconnect a failed send earns.
  m_nSendStart = m_pAdapter->Rtmp_GetTime();
  m_bSending = true;
  m_pSendThread = std::make_unique<CVThread>(m_hStopEvent);
  if (!m_pSendThread->StartThread(StartSendThread, this, 4, "ORVEX")) m_bSending = false;
  m_pCheckThread = std::make_unique<CVThread>(m_hStopEvent);
  m_pCheckThread->StartThread(StartCacheCheckThread, this, 4, "ORVEX");
  return 1;
}

int CRtmpSession::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_threadLock);
    // A send blocked on a stalled server returns once its socket is shut down; a reconnect
    // may make its socket after that, so the shutdown is repeated until the thread is gone.
    Abort();
    while (m_bSending) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ShutdownSockets();
    }
    m_pSendThread.reset();
    m_pCheckThread.reset();
  }
  SetSessionStatus(0);
  ClearLists();
  Disconnect();
  return 1;
}

void CRtmpSession::ClearLists() {
  {
    std::lock_guard<std::mutex> lock(m_listLock);
    m_dataList.clear();
    m_keyList.clear();
  }
  std::lock_guard<std::mutex> lock(m_parameterLock);
  m_sps.clear();
  m_pps.clear();
}

void CRtmpSession::UpdateFrame(CMemBuf* frame, CDateTime*, int decoded, int) {
  tagBITMAPINFOHEADER* bih = frame ? frame->GetBih() : nullptr;
  // Pictures decoded for other consumers of the camera arrive here too, some with the decoded
  // argument 0; a raw frame is known by its header, which holds nothing but the length.
  if (bih && !decoded && bih->biWidth == 0 && bih->biHeight == 0 && bih->biBitCount == 0 && bih->biSizeImage == 0 &&
      frame->GetBuffer()) {
    ILiveFeedSource* source = GetLiveFeedSource();
    const int type = m_pFeed && source ? source->GetStreamType(m_pFeed) : 0;
    if (type && !IsPushableType(type)) {
      // Only H.264 goes out as it is: a camera that turned to another codec ends the push.
      if (!m_bWrongCodecLogged) ORVEX_LOG(4, "RTMP push %s: camera codec %d is not H.264, push ended", m_szUrl, type);
      m_bWrongCodecLogged = true;
      SetSessionStatus(0);
      CMemBuf::DestroyInstance(frame);
      return;
    }
    unsigned int length = bih->biSize < frame->GetBufferSize() ? bih->biSize : frame->GetBufferSize();
    ParseFrame(frame->GetBuffer(), length);
  }
  CMemBuf::DestroyInstance(frame);
}

void CRtmpSession::ParseFrame(const unsigned char* data, unsigned int length) {
  // Every start code (00 00 01, also as 00 00 00 01) begins a NAL unit; a frame's last unit
  // ends with the frame.
  size_t start = 0;
  bool inUnit = false;
  for (size_t i = 0; i + 3 <= length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (inUnit) {
        size_t end = i;
        while (end > start && data[end - 1] == 0) --end;
        EndNalu(data[start] & 0x1F, data + start, end - start);
      }
      start = i + 3;
      inUnit = start < length;
      i += 2;
    }
  }
  if (inUnit) EndNalu(data[start] & 0x1F, data + start, length - start);
}

void CRtmpSession::EndNalu(uint32_t type, const unsigned char* data, size_t size) {
  if (size == 0) return;
  if (type == 7 || type == 8) {
    if (size > kMaxParameterSet || (type == 7 && size < 4)) {
      ORVEX_LOG(4, "RTMP push %s: parameter set of %zu bytes refused", m_szUrl, size);
      return;
    }
    std::lock_guard<std::mutex> lock(m_parameterLock);
    (type == 7 ? m_sps : m_pps).assign(data, data + size);
    return;
  }
  // Only slices go out; SEI, delimiters and the like are left out.
  if (type != 1 && type != 5) return;
  NalItem item;  // its time is stamped when it is taken from the queue
  item.type = type;
  item.bytes.assign(data, data + size);
  std::lock_guard<std::mutex> lock(m_listLock);
  if (m_dataList.size() >= kMaxQueuedNalus) {
    m_dataList.pop_front();
    printf("data too much\n");
  }
  m_dataList.push_back(std::move(item));
  SetEvent(m_hDataEvent);
}

bool CRtmpSession::GetNaluUnitData(NalItem& item) {
  std::lock_guard<std::mutex> lock(m_listLock);
  uint32_t now = m_pAdapter->m_pfnGetTime ? m_pAdapter->Rtmp_GetTime() : 0;
  if (!m_keyList.empty()) {
    item = std::move(m_keyList.front());
    m_keyList.pop_front();
  } else if (m_dataList.empty()) {
    return false;
  } else if (m_dataList.size() < kBacklogJump) {
    item = std::move(m_dataList.front());
    m_dataList.pop_front();
  } else {
    // A backlog: the newest IDR and what follows it go next; the rest is stale.
    size_t idr = m_dataList.size();
    for (size_t i = m_dataList.size(); i-- > 0;)
      if (m_dataList[i].type == 5) {
        idr = i;
        break;
      }
    if (idr == m_dataList.size()) {
      m_dataList.clear();
      return false;
    }
    item = std::move(m_dataList[idr]);
    for (size_t i = idr + 1; i < m_dataList.size(); ++i) m_keyList.push_back(std::move(m_dataList[i]));
    m_dataList.clear();
  }
  item.time = now;
  return true;
}

size_t CRtmpSession::GetQueuedNalus() {
  std::lock_guard<std::mutex> lock(m_listLock);
  return m_dataList.size() + m_keyList.size();
}

CRtmpSession::Bytes CRtmpSession::GetSps() {
  std::lock_guard<std::mutex> lock(m_parameterLock);
  return m_sps;
}

CRtmpSession::Bytes CRtmpSession::GetPps() {
  std::lock_guard<std::mutex> lock(m_parameterLock);
  return m_pps;
}

unsigned int CRtmpSession::StartSendThread(void* self) { return static_cast<CRtmpSession*>(self)->RunSendThread(); }

unsigned int CRtmpSession::StartCacheCheckThread(void* self) {
  return static_cast<CRtmpSession*>(self)->RunCheckThread();
}

unsigned int CRtmpSession::RunSendThread() {
  for (;;) {
    HANDLE events[2] = {m_hStopEvent, m_hDataEvent};
    DWORD r = WaitForMultipleObjects(2, events, FALSE, kNoDataTimeoutMs);
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
    if (r == WAIT_TIMEOUT) {
      printf("channel %d end time out\n", m_nCamera);
      printf("time out no data\n");
      SetSessionStatus(0);
      break;
    }
    NalItem item;
    if (GetNaluUnitData(item)) {
      // Copied out: the camera's thread may store new ones while this send blocks.
      Bytes sps = GetSps(), pps = GetPps();
      if (!sps.empty() && !pps.empty()) {
        uint32_t timestamp = 0;
        if (!m_bBaseSet) {
          time_t now = time(nullptr);
          printf("%s", ctime(&now));
          printf("channel %d start\n", m_nCamera);
          m_bBaseSet = true;
          m_nBaseTime = item.time;
        } else {
          timestamp = item.time - m_nBaseTime;
        }
        if (SendH264Packet(item.bytes, item.type == 5, timestamp, sps, pps)) {
          SetSessionStatus(1);
        } else {
          time_t now = time(nullptr);
          printf("channel %d end\n%s", m_nCamera, ctime(&now));
          if (IsSignalled(m_hStopEvent)) break;
          if (!(m_pAdapter->Rtmp_GetTime() - m_nSendStart > kReconnectAfterMs && RebootSocket())) {
            SetSessionStatus(0);
            break;
          }
        }
      }
    }
    std::lock_guard<std::mutex> lock(m_listLock);
    // Units still queued go out without waiting for the next frame.
    if (m_dataList.empty() && m_keyList.empty()) ResetEvent(m_hDataEvent);
  }
  fflush(stdout);
  m_bSending = false;
  return 0;
}

unsigned int CRtmpSession::RunCheckThread() {
  while (WaitForSingleObject(m_hStopEvent, kCheckIntervalMs) == WAIT_TIMEOUT) {
    std::lock_guard<std::mutex> lock(m_listLock);
    if (!m_dataList.empty() || !m_keyList.empty()) SetEvent(m_hDataEvent);
  }
  return 0;
}

int CRtmpSession::RebootSocket() {
  ClearLists();
  Disconnect();
  if (IsSignalled(m_hStopEvent) || !Connect(0)) return 0;
  m_bBaseSet = false;
  // A pause before sending again; a stop ends it early.
  WaitForSingleObject(m_hStopEvent, 500);
  return 1;
}

int CRtmpSession::SendH264Packet(const Bytes& nal, int key, uint32_t timestamp, const Bytes& sps, const Bytes& pps) {
  if (nal.empty()) return 0;
  if (key && !sps.empty() && !pps.empty() && !SendVideoSpsPps(pps, sps, timestamp)) return 0;
  Bytes body(nal.size() + 9);
  body[0] = key ? 0x17 : 0x27;
  body[1] = 0x01;
  const uint32_t n = static_cast<uint32_t>(nal.size());
  body[5] = static_cast<unsigned char>(n >> 24);
  body[6] = static_cast<unsigned char>(n >> 16);
  body[7] = static_cast<unsigned char>(n >> 8);
  body[8] = static_cast<unsigned char>(n);
  memcpy(body.data() + 9, nal.data(), nal.size());
  return SendPacket(kPacketVideo, body.data(), static_cast<unsigned int>(body.size()), timestamp, kHeaderLarge);
}

int CRtmpSession::SendVideoSpsPps(const Bytes& pps, const Bytes& sps, uint32_t timestamp) {
  if (sps.size() < 4 || pps.empty()) return 0;
  Bytes body = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  body.push_back(static_cast<unsigned char>(sps.size() >> 8));
  body.push_back(static_cast<unsigned char>(sps.size()));
  body.insert(body.end(), sps.begin(), sps.end());
  body.push_back(0x01);
  body.push_back(static_cast<unsigned char>(pps.size() >> 8));
  body.push_back(static_cast<unsigned char>(pps.size()));
  body.insert(body.end(), pps.begin(), pps.end());
  return SendPacket(kPacketVideo, body.data(), static_cast<unsigned int>(body.size()), timestamp, kHeaderMedium);
}

int CRtmpSession::SendPacket(unsigned int type, const unsigned char* body, unsigned int size, uint32_t timestamp,
                             int headerType) {
  RTMP* r = m_pRtmp;  // replaced only by this thread (RebootSocket)
  if (!r || !m_pAdapter->RTMP_IsConnected(r)) return 0;
  // The library writes its chunk header in front of the body.
  Bytes buffer(RTMP_MAX_HEADER_SIZE + size);
  memcpy(buffer.data() + RTMP_MAX_HEADER_SIZE, body, size);
  RTMPPacket packet{};
  packet.m_headerType = static_cast<uint8_t>(headerType);
  packet.m_packetType = static_cast<uint8_t>(type);
  packet.m_hasAbsTimestamp = 0;
  packet.m_nChannel = kChannelVideo;
  packet.m_nTimeStamp = timestamp;
  packet.m_nInfoField2 = r->m_stream_id;
  packet.m_nBodySize = size;
  packet.m_body = reinterpret_cast<char*>(buffer.data() + RTMP_MAX_HEADER_SIZE);
  return m_pAdapter->RTMP_SendPacket(r, &packet, 1);
}
