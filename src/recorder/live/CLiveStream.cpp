/*
 * Runs one camera's live connection on a worker thread and hands its records to a consumer through
 * a queue of pooled frames. RunStreaming loops: when the socket is down or m_hReconnect is set it
 * calls SetupConnection, then ReceiveData, which fills m_pCurrent and passes it to SetFrame.
 * SetFrame queues the frame, updates statistics and the clock offset, drops stale frames and sets
 * m_hFrameReady. GetFrame waits for that event, removes the oldest frame and may pace it against
 * the buffer time. Frames move from m_pCurrent to m_queue, to the caller and back through
 * m_freeList.
 */
#include "recorder/live/CLiveStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/threads/CVThread.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "compat/system/Logger.h"
#include "compat/threads/Waits.h"
#include "recorder/wire/CSimpleSocket.h"

namespace {

constexpr char kStatisticsEventName[] = "LiveStreamStatistics";
constexpr int kFrameHeaderLength = 40;

// The socket of the stream, which also says how it is connected.
class LiveSocket : public CSimpleSocket {
 public:
  int ConnectType() {
    // A negative handle means no connection; UDP is checked before the tunnel flag.
    if (m_hSocket < 0) return 0;
    if (m_bUDP) return 3;
    return m_bTunnel ? 2 : 1;
  }
};

// Little-endian, like every multi-byte field written or read in this file.
void PutU16(unsigned char* p, unsigned v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}

void PutU32(unsigned char* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

DWORD GetU32(const unsigned char* p) { return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24; }

// "[[%010d]]" of the body length.
void PutFrameHeader(unsigned char* out, int length) {
  char text[15];
  // For a length of 32 this yields "[[0000000032]]", which is 14 characters; the NUL that snprintf
  // adds is not copied.
  snprintf(text, sizeof text, "[[%010d]]", length);
  memcpy(out, text, 14);
}

void CopyField(char (&field)[40], const char* text) {
  memset(field, 0, sizeof field);
  // 39 characters at most: the field keeps its terminating NUL.
  if (text) strncpy(field, text, sizeof field - 1);
}

// Keeps each value inside the two bits BuildRequest gives it; for example, -2 gives 0 and 7 gives
// 3.
long Clamp03(long v) { return v < 1 ? 0 : v > 3 ? 3 : v; }

}  // namespace

// m_hReconnect starts signalled, so the thread's first pass connects. The statistics event is
// named, so anyone holding that name can switch statistics on.
CLiveStream::CLiveStream()
    : m_pCurrent(nullptr),
      m_bValidFrame(false),
      m_pszHost(nullptr),
      m_nPort(0),
      m_nTimeOut(30000),
      m_nCamera(0),
      m_szUser{},
      m_szPassword{},
      m_dwForwardIPv4(0),
      m_wForwardPort(0),
      m_nCameraWordFlag(0),
      m_bAuthenticate(false),
      m_bForward(false),
      m_nFPS(1),
      m_bTransMB(0),
      m_eFrameMode(eLiveFrameModeDefault),
      m_bRecording(0),
      m_bSubStream(0),
      m_bReducedResolution(0),
      m_nRRQuality(1),
      m_bRRMPEG(0),
      m_eRRResolution(eReducedResolution2),
      m_bOSDCameraName(0),
      m_bOSDTimestamp(0),
      m_nBufferInMillis(0),
      m_nLostFrames(0),
      m_nClockOffset(0),
      m_bClockOffsetSet(false),
      m_dwLastFrameTick(0),
      m_bStarted(false),
      m_hStop(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hReconnect(CreateEvent(nullptr, TRUE, TRUE, nullptr)),
      m_hFrameReady(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hStatisticsEvent(CreateEvent(nullptr, TRUE, FALSE, kStatisticsEventName)),
      m_pStatistics(nullptr),
      m_pHookContext(nullptr),
      m_pHook(nullptr),
      m_pThread(nullptr),
      m_nConnectType(0) {
  // The pacing timer shares the stop event, so stopping the stream can end Pace's sleeps.
  m_timer.SetStopEvent(m_hStop);
  // After construction m_pCurrent always points at the frame being filled; ReceiveData and
  // DeliverStatus write into it in place.
  m_pCurrent = NewFrame();
}

CLiveStream::~CLiveStream() {
  // The thread is stopped before the frames it may still touch are freed.
  StopStreaming();
  delete m_pCurrent;
  while (!m_freeList.IsEmpty()) delete m_freeList.RemoveHead();
  delete m_pStatistics;
  free(m_pszHost);
  // Detaches the timer from m_hStop before that handle is closed below.
  m_timer.SetStopEvent(nullptr);
  CloseHandle(m_hStop);
  CloseHandle(m_hReconnect);
  CloseHandle(m_hFrameReady);
  CloseHandle(m_hStatisticsEvent);
}

void CLiveStream::Initialize(const char* host, long port, long timeout, long camera, const char* user,
                             const char* password, unsigned int forwardIPv4, unsigned short forwardPort,
                             int cameraWordFlag) {
  free(m_pszHost);
  m_pszHost = host ? strdup(host) : nullptr;
  m_nPort = port;
  m_nTimeOut = timeout;
  m_nCamera = camera;
  CopyField(m_szUser, user);
  CopyField(m_szPassword, password);
  // Any non-null pointer turns authentication on, even an empty string.
  m_bAuthenticate = user || password;
  m_dwForwardIPv4 = forwardIPv4;
  m_wForwardPort = forwardPort;
  m_bForward = forwardIPv4 || forwardPort;
  m_nCameraWordFlag = cameraWordFlag;
}

// --- parameters ----------------------------------------------------------------------------

template <typename T>
void CLiveStream::SetParameter(T& field, T value, bool reconnect) {
  std::lock_guard<std::mutex> lock(m_paramLock);
  // An equal value returns early, so setting a parameter to its current value causes no reconnect.
  if (field == value) return;
  field = value;
  // This only sets the event; RunStreaming reconnects with the new request when it next checks
  // m_hReconnect.
  if (reconnect) ResetConnection();
}

void CLiveStream::FPS(long fps) { SetParameter(m_nFPS, fps); }
void CLiveStream::TransMB(int on) { SetParameter(m_bTransMB, on); }
void CLiveStream::FrameMode(tagEnumLiveFrameMode mode) { SetParameter(m_eFrameMode, mode); }
void CLiveStream::SubStream(int on) { SetParameter(m_bSubStream, on); }
void CLiveStream::ReducedResolution(int on) { SetParameter(m_bReducedResolution, on); }
void CLiveStream::RRQuality(long quality) { SetParameter(m_nRRQuality, quality); }
void CLiveStream::RRMPEG(int on) { SetParameter(m_bRRMPEG, on); }
void CLiveStream::RRResolution(EnumReducedResolution resolution) { SetParameter(m_eRRResolution, resolution); }
void CLiveStream::OSDCameraName(int on) { SetParameter(m_bOSDCameraName, on); }
void CLiveStream::OSDTimestamp(int on) { SetParameter(m_bOSDTimestamp, on); }
void CLiveStream::Recording(int on) { SetParameter(m_bRecording, on, false); }
void CLiveStream::BufferInMillis(long ms) { SetParameter(m_nBufferInMillis, ms); }

long CLiveStream::BufferInMillis() {
  std::lock_guard<std::mutex> lock(m_paramLock);
  return m_nBufferInMillis;
}

void CLiveStream::ResetConnection() { SetEvent(m_hReconnect); }

void CLiveStream::SetConnectCallback(void* context, LiveConnectHook hook) {
  m_pHookContext = context;
  m_pHook = hook;
}

// --- wire forms ----------------------------------------------------------------------------

void CLiveStream::BuildRequest(unsigned char out[REQUEST_LENGTH]) {
  memset(out, 0, REQUEST_LENGTH);
  // The 14-byte header announces a 32-byte body, giving the 46 bytes of REQUEST_LENGTH. Bytes the
  // code does not write stay zero from the memset.
  PutFrameHeader(out, 32);
  unsigned char* body = out + 14;
  // Holding the parameter lock keeps a setter from changing fields halfway through the build.
  std::lock_guard<std::mutex> lock(m_paramLock);
  unsigned cameraWord;
  // Example: camera 5 with the sub-stream in form 0 gives (5+10000)|0x4000 = 0x6715; in the other
  // form it gives 105. Only the low 16 bits are sent.
  if (m_nCameraWordFlag == 0)
    cameraWord = (unsigned)((m_bSubStream ? m_nCamera + 10000 : m_nCamera) | 0x4000);
  else
    cameraWord = (unsigned)(m_bSubStream ? m_nCamera + 100 : m_nCamera);
  PutU16(body, cameraWord & 0xFFFF);
  body[2] = (unsigned char)m_eFrameMode;
  body[3] = (unsigned char)m_bTransMB;
  const int64_t fps = m_nFPS;
  // The frame rate goes out as eight little-endian bytes at body offset 8; body bytes 4 to 7 stay
  // zero.
  for (int i = 0; i < 8; ++i) body[8 + i] = (unsigned char)((uint64_t)fps >> (8 * i));
  PutU32(body + 16, (DWORD)m_bRecording);
  DWORD rr = 0;
  if (m_bReducedResolution) {
    // Example: quality 2 and resolution 2 give 0x80000001 + 64 + 4 = 0x80000045, or 0x80000145
    // with MPEG. With reduced resolution off, the whole word is 0, so the MPEG and
    // on-screen-display flags are not sent.
    rr = 0x80000001u + (DWORD)Clamp03(m_nRRQuality) * 32 + (DWORD)Clamp03(m_eRRResolution) * 2;
    if (m_bRRMPEG) rr += 0x100;
    if (m_bOSDCameraName) rr += 0x200;
    if (m_bOSDTimestamp) rr += 0x400;
  }
  PutU32(body + 20, rr);
  PutU16(body + 24, (unsigned)m_nBufferInMillis & 0xFFFF);
}

void CLiveStream::BuildAuthentication(unsigned char out[AUTHENTICATION_LENGTH]) {
  memset(out, 0, AUTHENTICATION_LENGTH);
  // 14 + 96 = 110 bytes: a 12-byte tag at 14, user at 26, password at 66, and four camera
  // characters at 106.
  PutFrameHeader(out, 96);
  memcpy(out + 14, "[AUTHENTICA]", 12);
  memcpy(out + 26, m_szUser, 40);
  memcpy(out + 66, m_szPassword, 40);
  // Four digits within the field's four bytes, whatever the camera number.
  char digits[5];
  // Camera 7 becomes "0007"; for 12345, snprintf truncates to "1234" because the buffer holds only
  // four characters.
  snprintf(digits, sizeof digits, "%.4ld", m_nCamera);
  memcpy(out + 106, digits, 4);
}

void CLiveStream::BuildPreamble(unsigned char out[PREAMBLE_LENGTH]) {
  memset(out, 0, PREAMBLE_LENGTH);
  // Pairs of 0x02 and 0x03 bracket the 14 bytes, with the address at offset 2, the port at 6, and
  // bytes 8 to 11 left zero.
  out[0] = out[1] = 0x02;
  PutU32(out + 2, m_dwForwardIPv4);
  PutU16(out + 6, m_wForwardPort);
  out[12] = out[13] = 0x03;
}

// --- streaming thread ----------------------------------------------------------------------

void CLiveStream::StartStreaming() {
  // StopStreaming leaves m_hStop set, so it has to be reset before the new thread starts.
  StopStreaming();
  ResetEvent(m_hStop);
  m_pThread = new CVThread(m_hStop);
  m_pThread->StartThread(StreamingThread, this, 4, "ORVEX");
}

void CLiveStream::StopStreaming() {
  if (m_pThread) {
    m_pThread->StopThread();
    delete m_pThread;
    m_pThread = nullptr;
  }
  // m_hStop stays set, so a waiting GetFrame returns null. m_hReconnect is set so the next start
  // connects afresh.
  SetEvent(m_hStop);
  EmptyQueue();
  SetEvent(m_hReconnect);
}

unsigned int CLiveStream::StreamingThread(void* self) {
  static_cast<CLiveStream*>(self)->RunStreaming();
  return 0;
}

bool CLiveStream::StopSignalled() { return WaitForSingleObject(m_hStop, 0) == WAIT_OBJECT_0; }

void CLiveStream::RunStreaming() {
  LiveSocket socket;
  socket.SetPumpingMessages(0);
  socket.SetTimeOut((unsigned)m_nTimeOut);
  socket.SetStopEvent(m_hStop);
  for (;;) {
    DWORD wait = 0;
    const bool connected = socket.IsConnected(nullptr, 0, 1);
    // A reconnect request is honoured even while the socket is up. Each new connection restarts
    // the pacing tick and the lost-frame count.
    if (!connected || WaitForSingleObject(m_hReconnect, 0) == WAIT_OBJECT_0) {
      ResetEvent(m_hReconnect);
      m_dwLastFrameTick = 0;
      m_nLostFrames = 0;
      const bool ok = SetupConnection(socket);
      m_nConnectType = socket.ConnectType();
      if (!ok) {
        // The consumer receives a -1 status frame, then the thread waits 5 s unless stopped.
        DeliverStatus(LIVEFRAME_CONNECT_FAILED);
        if (WaitForSingleObject(m_hStop, RECONNECT_WAIT) != WAIT_TIMEOUT) break;
        continue;
      }
    }
    wait = ReceiveData(socket);
    m_nConnectType = socket.ConnectType();
    // ReceiveData returns 0 to read on at once, or RECONNECT_WAIT after closing the socket; the
    // stop event cuts either wait short.
    if (WaitForSingleObject(m_hStop, wait) != WAIT_TIMEOUT) break;
  }
  m_nConnectType = 0;
}

bool CLiveStream::SetupConnection(CSimpleSocket& socket) {
  socket.Close();
  // Emptying the queue here keeps frames from an earlier connection away from the consumer.
  EmptyQueue();
  // The hook is used only when both it and its context are non-null.
  const bool connected = m_pHook && m_pHookContext
                             ? m_pHook(m_pHookContext, m_hStop, &socket, m_pszHost, m_nPort) != 0
                             : socket.Connect(m_pszHost, (unsigned)m_nPort) != 0;
  if (!connected) return false;
  if (m_bAuthenticate) {
    unsigned char auth[AUTHENTICATION_LENGTH];
    BuildAuthentication(auth);
    char reply[5] = {};
    // The four reply characters are read as a decimal number, and 0 or a non-numeric reply counts
    // as refusal. reply[4] stays NUL, so strtol stops there.
    if (socket.Send(auth, AUTHENTICATION_LENGTH, 0) != AUTHENTICATION_LENGTH || socket.Receive(reply, 4, 0, 0) != 4 ||
        strtol(reply, nullptr, 10) == 0) {
      socket.Close();
      return false;
    }
  }
  if (m_bForward) {
    unsigned char preamble[PREAMBLE_LENGTH];
    BuildPreamble(preamble);
    if (socket.Send(preamble, PREAMBLE_LENGTH, 0) != PREAMBLE_LENGTH) return false;
  }
  unsigned char request[REQUEST_LENGTH];
  BuildRequest(request);
  if (socket.Send(request, REQUEST_LENGTH, 0) != REQUEST_LENGTH) return false;
  socket.SetContinueTransferFlag(1);
  return true;
}

DWORD CLiveStream::ReceiveData(CSimpleSocket& socket) {
  char tag[4];
  if (socket.Receive(tag, 4, 0, 0) != 4) {
    // When the stop event caused the short read, returning 0 lets the thread's wait see it at
    // once.
    if (StopSignalled()) return 0;
    bool valid;
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      valid = m_bValidFrame;
    }
    // A -6 status is reported only when the peer closed before any valid frame arrived since the
    // queue was last emptied.
    if (socket.IsClosedByRemotePeer() && !valid) DeliverStatus(LIVEFRAME_CLOSED_EARLY);
    socket.Close();
    return RECONNECT_WAIT;
  }
  // A heartbeat only keeps the connection alive; the next read follows at once.
  if (memcmp(tag, "HTBT", 4) == 0) return 0;
  if (memcmp(tag, "NOSN", 4) == 0) {
    DeliverStatus(LIVEFRAME_NO_SIGNAL);
    return 0;
  }
  if (memcmp(tag, "BLNK", 4) == 0) {
    DeliverStatus(LIVEFRAME_BLANK);
    return 0;
  }
  if (memcmp(tag, "NOST", 4) == 0) {
    DeliverStatus(LIVEFRAME_NO_STREAM);
    socket.Close();
    return RECONNECT_WAIT;
  }
  if (memcmp(tag, "STOP", 4) == 0) {
    socket.Close();
    return RECONNECT_WAIT;
  }
  if (memcmp(tag, "SYNC", 4) != 0) {
    DeliverStatus(LIVEFRAME_UNKNOWN_TAG);
    socket.Close();
    return RECONNECT_WAIT;
  }

  unsigned char header[kFrameHeaderLength];
  if (socket.Receive(header, kFrameHeaderLength, 0, 0) != kFrameHeaderLength) {
    socket.Close();
    return RECONNECT_WAIT;
  }
  CLiveFrame* frame;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // Only this thread replaces m_pCurrent, so after reading the pointer it is filled outside the
    // lock.
    frame = m_pCurrent;
  }
  frame->Reset();
  // The header fields are: length at 0, checksum at 4, rate at 8, date at 12, a status word at 20
  // (0 means valid), milliseconds at 24 (1234 gives 234), then type, motion and spare.
  const int32_t length = (int32_t)GetU32(header);
  frame->m_dwChecksum = GetU32(header + 4);
  memcpy(&frame->m_fFrameRate, header + 8, 4);
  double date;
  memcpy(&date, header + 12, 8);
  frame->m_Time = CDateTime(date);
  frame->m_Time.SetStatus(GetU32(header + 20) == 0 ? COleDateTime::valid : COleDateTime::invalid);
  frame->m_Time.SetMillisecond((int)(GetU32(header + 24) % 1000));
  frame->m_dwFrameType = GetU32(header + 28);
  frame->m_dwMotion = GetU32(header + 32);
  frame->m_dwSpare = GetU32(header + 36);
  // A frame holds at least its picture header; a length beyond the cap is refused before
  // anything is allocated for it.
  if (length < kFrameHeaderLength || length > MAX_FRAME_LENGTH) {
    DeliverStatus(LIVEFRAME_BAD_LENGTH);
    socket.Close();
    return RECONNECT_WAIT;
  }
  frame->m_nLength = length;
  if (!frame->AllocateFrame((size_t)length) || socket.Receive(frame->m_pData, length, 0, 0) != length) {
    // Resetting drops the partly read frame's length and fields, so nothing from it is delivered.
    frame->Reset();
    socket.Close();
    return RECONNECT_WAIT;
  }
  if (frame->m_dwMotion & 0xFF) {
    if (!frame->AllocateMB() ||
        socket.Receive(frame->m_pMB, CLiveFrame::MOTION_MAP_SIZE, 0, 0) != (int)CLiveFrame::MOTION_MAP_SIZE) {
      frame->Reset();
      socket.Close();
      return RECONNECT_WAIT;
    }
  }
  // A checksum mismatch only sets status -5; the frame is still queued.
  frame->Checksum();
  SetFrame();
  return 0;
}

// --- queue ---------------------------------------------------------------------------------

CLiveFrame* CLiveStream::NewFrame() {
  {
    std::lock_guard<std::mutex> lock(m_freeLock);
    if (!m_freeList.IsEmpty()) return m_freeList.RemoveHead();
  }
  return new CLiveFrame();
}

void CLiveStream::DeliverStatus(int status) {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // Status records carry no data; Reset clears the length and header fields before the status is
    // set.
    m_pCurrent->Reset();
    m_pCurrent->m_nStatus = status;
  }
  SetFrame();
}

void CLiveStream::SetFrame() {
  // The replacement is taken before the queue lock, so a possible allocation does not happen under
  // that lock.
  CLiveFrame* fresh = NewFrame();
  std::lock_guard<std::mutex> lock(m_queueLock);
  CLiveFrame* frame = m_pCurrent;
  m_queue.AddTail(frame);
  if (frame->m_nStatus == LIVEFRAME_OK) {
    {
      std::lock_guard<std::mutex> stats(m_statisticsLock);
      // The 44 extra bytes are the record's 4-byte tag and 40-byte header.
      if (CLiveStreamStatistics* s = Statistics()) s->AddReceiveSample((DWORD)(frame->m_nLength + 44));
    }
    if (frame->IsKey()) {
      // Only key frames update the offset between the local timer and frame time. The offset is
      // replaced the first time or on a drift above 500 ms; for example, an offset of 1000
      // survives a new value of 1400 but not 1600.
      const LONGLONG offset = (LONGLONG)m_timer.GetTickCount() - (LONGLONG)frame->m_Time.GetRelativeTickCount();
      if (!m_bClockOffsetSet || std::llabs(offset - m_nClockOffset) > 500) {
        m_nClockOffset = offset;
        m_bClockOffsetSet = true;
      }
    }
    bool recording;
    {
      std::lock_guard<std::mutex> params(m_paramLock);
      recording = m_bRecording != 0;
    }
    // With Recording on, every frame is kept; otherwise the queue is checked for staleness once it
    // holds two or more frames.
    if (!recording && m_queue.GetCount() >= 2) DropStale();
    m_bValidFrame = true;
  } else if (frame->m_nStatus == LIVEFRAME_NO_SIGNAL || frame->m_nStatus == LIVEFRAME_BLANK) {
    // After a no-signal or blank status, older queued pictures are dropped without being counted
    // as lost.
    DropAllButNewest(false);
  }
  fresh->Reset();
  m_pCurrent = fresh;
  // The frame-ready event is manual-reset and stays set until GetFrame takes the last queued
  // frame.
  SetEvent(m_hFrameReady);
}

void CLiveStream::DropAllButNewest(bool countLost) {
  // The newest frame stays, hence the count minus 1. Callers only reach this with a frame just
  // queued.
  if (countLost) m_nLostFrames += m_queue.GetCount() - 1;
  while (m_queue.GetCount() > 1) DiscardFrame(m_queue.RemoveHead());
}

void CLiveStream::DropStale() {
  long buffer;
  {
    std::lock_guard<std::mutex> params(m_paramLock);
    buffer = m_nBufferInMillis;
  }
  // Example: a 400 ms buffer gives a limit of 800 ms and a cap of 40 frames; 100 ms gives 500 ms
  // and 25 frames.
  const long limit = 2 * buffer > 500 ? 2 * buffer : 500;
  const DWORD oldest = m_queue.GetHead()->m_Time.GetRelativeTickCount();
  const DWORD newest = m_queue.GetTail()->m_Time.GetRelativeTickCount();
  // The signed difference stays right across a wrap of the tick counter.
  if ((int32_t)(newest - oldest) > limit || m_queue.GetCount() > limit / 20) DropAllButNewest(true);
}

void CLiveStream::EmptyQueue() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  while (!m_queue.IsEmpty()) DiscardFrame(m_queue.RemoveHead());
  m_bValidFrame = false;
  // Clearing both the valid flag and frame-ready makes GetFrame wait for data from the next
  // connection.
  ResetEvent(m_hFrameReady);
}

void CLiveStream::DiscardFrame(CLiveFrame* frame) {
  if (!frame) return;
  {
    std::lock_guard<std::mutex> lock(m_freeLock);
    if (m_freeList.GetCount() < FREE_LIST_LIMIT) {
      frame->Reset();
      m_freeList.AddTail(frame);
      return;
    }
  }
  delete frame;
}

CLiveFrame* CLiveStream::GetFrame(void* extraEvent1, void* extraEvent2) {
  // Null extra events are replaced by m_hStop, so all four handles are valid. Only index 3 yields
  // a frame, and when several handles are signalled the lowest index wins, so stop beats a ready
  // frame.
  const HANDLE handles[4] = {m_hStop, extraEvent1 ? extraEvent1 : m_hStop, extraEvent2 ? extraEvent2 : m_hStop,
                             m_hFrameReady};
  if (WaitForMultipleObjects(4, handles, FALSE, (DWORD)m_nTimeOut) != WAIT_OBJECT_0 + 3) return nullptr;
  CLiveFrame* frame = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    {
      // The statistics lock nests inside the queue lock, in the same order SetFrame uses.
      std::lock_guard<std::mutex> stats(m_statisticsLock);
      if (CLiveStreamStatistics* s = Statistics()) s->AddDeliverySample();
    }
    // Taking the last frame clears the event, so the next call blocks until SetFrame queues
    // another.
    if (m_queue.GetCount() <= 1) ResetEvent(m_hFrameReady);
    if (!m_queue.IsEmpty()) frame = m_queue.RemoveHead();
  }
  if (!frame) return nullptr;
  bool recording;
  long buffer;
  {
    std::lock_guard<std::mutex> params(m_paramLock);
    recording = m_bRecording != 0;
    buffer = m_nBufferInMillis;
  }
  // Status frames are returned at once; only pictures are paced.
  if (!recording && buffer >= 1 && frame->m_nStatus == LIVEFRAME_OK) Pace(frame);
  return frame;
}

void CLiveStream::Pace(CLiveFrame* frame) {
  long buffer;
  {
    std::lock_guard<std::mutex> params(m_paramLock);
    buffer = m_nBufferInMillis;
  }
  const LONGLONG B = buffer;
  const DWORD tick = frame->m_Time.GetRelativeTickCount();
  LONGLONG offset;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    offset = m_nClockOffset;
  }
  // Lag is how far the frame's time, shifted into local time by the clock offset, trails the local
  // timer.
  const LONGLONG lag = (LONGLONG)m_timer.GetTickCount() - offset - (LONGLONG)tick;
  if (lag < B && !m_bStarted) {
    // Example with B = 300: a lag of 100 sleeps 200, while a lag of -50 gives 350, which is capped
    // at 300.
    const LONGLONG sleep = B - lag < B ? B - lag : B;
    if (sleep > 0) m_timer.mmSleep((long)sleep, 0, 0);
    m_bStarted = true;
  } else if (2 * lag < 3 * B) {
    const DWORD last = m_dwLastFrameTick;
    LONGLONG interval;
    if (last) {
      // The signed cast keeps the gap right across a tick wrap.
      interval = (int32_t)(tick - last);
    } else {
      // A frame rate of 0, a negative one or no number at all says nothing about the gap.
      const float rate = frame->m_fFrameRate;
      // Example: 25 frames per second gives 40 ms.
      interval = std::isfinite(rate) && rate >= 1.0f ? (LONGLONG)(1000 / rate) : B;
    }
    // Example with B = 300, an interval of 40 and a lag of 400: 4000 > 3300, so the interval
    // shrinks by min(10, 10) to 30. A lag below 0.9 B lengthens it the same way.
    if (10 * lag > 11 * B) interval -= std::min(interval / 4, (lag - B) / 10);
    if (10 * lag < 9 * B) interval += std::min(interval / 4, (B - lag) / 10);
    const LONGLONG sleep = std::min(B, interval);
    if (sleep > 0) m_timer.mmSleep((long)sleep, 0, 0);
    // If no further frame is ready after the sleep, the next call starts over with the initial
    // buffering sleep.
    if (WaitForSingleObject(m_hFrameReady, 0) != WAIT_OBJECT_0) m_bStarted = false;
  } else {
    // At a lag of 1.5 B or more, the frame goes out without sleeping so delivery catches up.
    m_bStarted = true;
  }
  // The next frame's interval is measured from this tick.
  m_dwLastFrameTick = tick;
}

// --- state ---------------------------------------------------------------------------------

long CLiveStream::GetLostFrames(int reset) { return reset ? m_nLostFrames.exchange(0) : m_nLostFrames.load(); }

BOOL CLiveStream::HasReceivedValidFrame() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_bValidFrame;
}

CLiveStreamStatistics* CLiveStream::Statistics() {
  // Every caller holds m_statisticsLock, so the object cannot be deleted here while another caller
  // uses it.
  if (WaitForSingleObject(m_hStatisticsEvent, 0) == WAIT_OBJECT_0) {
    if (!m_pStatistics) m_pStatistics = new CLiveStreamStatistics();
  } else if (m_pStatistics) {
    delete m_pStatistics;
    m_pStatistics = nullptr;
  }
  return m_pStatistics;
}

BOOL CLiveStream::GetStatistics(tagLiveStatistics* out) {
  std::lock_guard<std::mutex> lock(m_statisticsLock);
  CLiveStreamStatistics* s = Statistics();
  if (!s || !out) return FALSE;
  s->Get(out);
  return TRUE;
}

int CLiveStream::GetCurrConnectType() { return m_nConnectType; }
