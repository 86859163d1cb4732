#include "server/live/CLiveVideoStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "CDecoder.h"
#include "common/settings/CDvrSettings.h"
#include "compat/system/CMemBuf.h"
#include "compat/threads/CVThread.h"
#include "compat/time/Clocks.h"
#include "compat/system/Logger.h"
#include "compat/threads/ScopedLock.h"
#include "compat/threads/Waits.h"
#include "recorder/live/CLiveStream.h"
#include "recorder/wire/CSimpleSocket.h"
#include "server/http/CHTTPDaemon.h"
#include "server/live/CRemoteSessionBase.h"

namespace {

constexpr const char* kLiveHost = "127.0.0.1";
constexpr unsigned int kHeaderLength = sizeof(tagBITMAPINFOHEADER);

using Hold = ScopedLock<CMutexrRecursive>;

// A new buffer holding a copy of n bytes under a copy of the header; null when it cannot be made.
CMemBuf* CopyToBuffer(unsigned char* data, unsigned int n, tagBITMAPINFOHEADER* header) {
  CMemBuf* buffer = nullptr;
  CMemBuf::GetInstance(buffer, n, nullptr);
  if (!buffer->SetBuffer(data, n)) {
    CMemBuf::DestroyInstance(buffer);
    return nullptr;
  }
  buffer->SetBih(header);
  return buffer;
}

}  // namespace

std::atomic<long> CLiveVideoStream::c_dwRunningStreams{0};

CLiveVideoStream::CLiveVideoStream(long channel) : m_nChannel(channel) {}

CLiveVideoStream::~CLiveVideoStream() {
  StartStopStreaming(0, 0);
  KeepLatestPicture(nullptr);
  Hold hold(m_consumerLock);
  m_consumers.RemoveAll();
}

ULONGLONG CLiveVideoStream::Tick() { return GetTickCount(); }

CLiveStream* CLiveVideoStream::NewLiveStream() { return new CLiveStream(); }

CDecoder* CLiveVideoStream::NewDecoder() { return new CDecoder(); }

void CLiveVideoStream::SetDaemon(CHTTPDaemon* daemon) {
  // The streaming thread asks the daemon only under the consumer lock.
  Hold hold(m_consumerLock);
  m_pDaemon = daemon;
}

CHTTPDaemon* CLiveVideoStream::GetDaemon() {
  Hold hold(m_consumerLock);
  return m_pDaemon;
}

void CLiveVideoStream::SetSubStreamFlag(int flag) { m_nSubStream = flag; }

void CLiveVideoStream::SetForwardSockaddr(unsigned int address, unsigned short port) {
  m_dwForwardAddress = address;
  m_wForwardPort = port;
}

eMediaType CLiveVideoStream::GetStreamType() { return static_cast<eMediaType>(m_eMediaType.load()); }

float CLiveVideoStream::GetFrameRate() { return m_fFrameRate.load(); }

void CLiveVideoStream::RegisterSession(CRemoteSessionBase* session, int allFrames, int pictures) {
  {
    Hold hold(m_consumerLock);
    m_consumers.AddTail(session);
    m_nConsumers = m_consumers.GetCount();
    if (pictures) ++m_nPictures;
    if (allFrames) ++m_nAllFrames;
    const ULONGLONG now = Tick();
    m_bBurst = !m_bRegisteredBefore || now - m_dwLastRegistration < BURST_MS ? 1 : 0;
    m_dwLastRegistration = now;
    m_bRegisteredBefore = true;
  }
  StartStopStreaming(1, 0);
}

void CLiveVideoStream::UnregisterSession(CRemoteSessionBase* session, int allFrames, int pictures) {
  bool empty;
  {
    Hold hold(m_consumerLock);
    POSITION at = m_consumers.Find(session);
    if (at) {
      m_consumers.RemoveAt(at);
      if (pictures) --m_nPictures;
      if (allFrames) --m_nAllFrames;
      ConsumerRemoved(session);
    }
    m_nConsumers = m_consumers.GetCount();
    empty = m_consumers.IsEmpty();
  }
  if (!empty) return;
  // The consumer lock is let go first: the monitor may hold the thread lock while it waits
  // for a streaming thread that needs the consumer lock to finish its dispatch.
  Hold hold(m_threadLock);
  // A registration in between keeps the stream: it clears the timer after this. The clock's
  // very first reading is 0, which would read as "no timer".
  if (m_nConsumers == 0) {
    const ULONGLONG now = Tick();
    m_dwStopTimer = now ? now : 1;
  }
}

int CLiveVideoStream::IsRegistered(CRemoteSessionBase* session) {
  Hold hold(m_consumerLock);
  return m_consumers.Find(session) ? 1 : 0;
}

int CLiveVideoStream::GetConsumerCount() { return m_nConsumers; }

int CLiveVideoStream::GetBurstFlag() {
  Hold hold(m_consumerLock);
  return m_bBurst;
}

ULONGLONG CLiveVideoStream::GetStopTimer() {
  Hold hold(m_threadLock);
  return m_dwStopTimer;
}

int CLiveVideoStream::IsStreaming() {
  Hold hold(m_threadLock);
  return m_pThread ? 1 : 0;
}

void CLiveVideoStream::StartStopStreaming(int start, int) {
  Hold hold(m_threadLock);
  if (start) {
    if (!m_pThread) {
      m_pThread = new CVThread();
      m_hStreamStop = m_pThread->GetStopEvent();
      if (!m_pThread->StartThread(StartStreamingThread, this, 4, "ORVEX")) {
        delete m_pThread;
        m_pThread = nullptr;
      }
    }
    m_dwStopTimer = 0;
  } else if (m_pThread) {
    delete m_pThread;
    m_pThread = nullptr;
  }
}

void CLiveVideoStream::StopStaleStream() {
  Hold hold(m_threadLock);
  if (m_pThread && m_dwStopTimer != 0 && Tick() - m_dwStopTimer > STALE_STOP_MS) {
    StartStopStreaming(0, 0);
    m_dwStopTimer = 0;
  }
}

int CLiveVideoStream::IsDecodeAllFrames(eMediaType type) {
  Hold hold(m_consumerLock);
  if (m_pDaemon && (m_pDaemon->IsCPUUsageHigh(70) || m_pDaemon->IsMemUsageHigh())) return 0;
  if (type == eMediaAztech || m_nAllFrames > 0 || PictureDemand()) return 1;
  return m_bBurst;
}

bool CLiveVideoStream::PictureDemand() {
  const ULONGLONG asked = m_dwPictureDemand;
  return asked != 0 && Tick() - asked < PICTURE_DEMAND_MS;
}

ULONGLONG CLiveVideoStream::FreshPictureMs() {
  Hold hold(m_pictureLock);
  return m_dwFrameInterval == 0 || m_dwFrameInterval > FRESH_PICTURE_MS ? FRESH_PICTURE_MS : m_dwFrameInterval;
}

void CLiveVideoStream::KeepLatestPicture(CMemBuf* picture) {
  CMemBuf* old;
  {
    Hold hold(m_pictureLock);
    old = m_pLatest;
    m_pLatest = nullptr;
    if (picture) {
      const ULONGLONG now = Tick();
      if (old) {
        // Smoothed, so that two frames delivered back to back do not make every kept picture
        // look stale.
        const ULONGLONG gap = now - m_dwLatestTick;
        m_dwFrameInterval = m_dwFrameInterval == 0 ? gap : (3 * m_dwFrameInterval + gap) / 4;
      }
      m_dwLatestTick = now;
      CMemBuf* ref = picture;
      CMemBuf::GetInstance(ref, 0, nullptr);
      m_pLatest = ref;
    } else {
      m_dwFrameInterval = 0;
    }
  }
  if (old) CMemBuf::DestroyInstance(old);
}

CMemBuf* CLiveVideoStream::GetLatestPicture() {
  const ULONGLONG now = Tick();
  m_dwPictureDemand = now ? now : 1;
  {
    // Served without registering, the request would otherwise let the stream stop under it.
    Hold hold(m_threadLock);
    if (m_dwStopTimer != 0) m_dwStopTimer = now ? now : 1;
  }
  Hold hold(m_pictureLock);
  if (!m_pLatest || now - m_dwLatestTick > FreshPictureMs()) return nullptr;
  CMemBuf* ref = m_pLatest;
  CMemBuf::GetInstance(ref, 0, nullptr);
  return ref;
}

void CLiveVideoStream::InitializeLiveStream(CLiveStream* liveStream, int snapshot) {
  CDvrSettings settings;
  liveStream->Initialize(kLiveHost, static_cast<long>(settings.GetIPPortLive()), m_nTimeOut, static_cast<long>(m_nChannel),
                         nullptr, nullptr, m_dwForwardAddress, m_wForwardPort, 0);
  liveStream->FrameMode(snapshot ? eLiveFrameModeSnapshot : eLiveFrameModeStream);
  liveStream->TransMB(0);
  liveStream->FPS(snapshot ? 1 : STREAM_FPS);
  liveStream->Recording(0);
  liveStream->StartStreaming();
}

void CLiveVideoStream::DispatchRawFrames(unsigned char* data, unsigned int length, CDateTime* time, int decoded,
                                         int key) {
  Hold hold(m_consumerLock);
  // Most consumers (the HTTP push sessions) never take raw frames: copy the frame only once
  // one does.
  CMemBuf* buffer = nullptr;
  try {
    POSITION at = m_consumers.GetHeadPosition();
    while (at) {
      auto* session = static_cast<CRemoteSessionBase*>(m_consumers.GetNext(at));
      if ((session->m_bRawFrame && !decoded) || session->m_bRawFrameAlways) {
        if (!buffer) {
          tagBITMAPINFOHEADER header;
          memset(&header, 0, sizeof header);
          header.biSize = length;
          buffer = CopyToBuffer(data, length, &header);
          if (!buffer) return;
        }
        CMemBuf* ref = buffer;
        CMemBuf::GetInstance(ref, 0, nullptr);
        session->UpdateFrame(ref, time, decoded, key);
      }
    }
  } catch (...) {
    LogOutputLevel(3, "LiveVideoStream", __LINE__, "DispatchRawFrames", "ORVEX Ignored Assert");
  }
  CMemBuf::DestroyInstance(buffer);
}

void CLiveVideoStream::DispatchFrames(CMemBuf* buffer, CDateTime* time, int decoded, int key) {
  Hold hold(m_consumerLock);
  try {
    POSITION at = m_consumers.GetHeadPosition();
    while (at) {
      auto* session = static_cast<CRemoteSessionBase*>(m_consumers.GetNext(at));
      if (!session->m_bRawFrame || decoded) {
        CMemBuf* ref = buffer;
        CMemBuf::GetInstance(ref, 0, nullptr);
        session->UpdateFrame(ref, time, decoded, key);
      }
    }
  } catch (...) {
    LogOutputLevel(3, "LiveVideoStream", __LINE__, "DispatchFrames", "ORVEX Ignored Assert");
  }
}

unsigned int CLiveVideoStream::StartStreamingThread(void* self) {
  return static_cast<CLiveVideoStream*>(self)->RunStreamingThread();
}

unsigned int CLiveVideoStream::RunStreamingThread() {
  // Set before the thread started (the start hand-over orders it); taking the thread lock
  // here instead could wait for a monitor that is joining this very thread.
  HANDLE stop = m_hStreamStop;
  CLiveStream* live = NewLiveStream();
  CDecoder* decoder = NewDecoder();
  if (m_nSubStream) live->SubStream(m_nSubStream);
  ++c_dwRunningStreams;
  // A rate from an earlier connection may no longer be the camera's.
  m_fFrameRate = 0.0f;
  InitializeLiveStream(live, 0);

  int waitingForKey = 1;
  int skipped = 1;  // the previous frame did not go through the decoder
  int decodeAll = 0;
  while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
    CLiveFrame* frame = live->GetFrame(stop, nullptr);
    if (!frame) continue;
    // Status records, empty frames and frames too short for their own header carry no picture.
    if (frame->m_nStatus != LIVEFRAME_OK || !frame->m_pData || frame->m_nLength < (LONGLONG)kHeaderLength) {
      live->DiscardFrame(frame);
      continue;
    }
    const unsigned int length = static_cast<unsigned int>(frame->m_nLength);
    // Known before the first picture is passed on, so that its consumers stamp it on the
    // camera's own pace. A record message without a usable rate says nothing.
    const float announced = frame->m_fFrameRate;
    m_fFrameRate = std::isfinite(announced) && announced >= 0.5f
                       ? std::min(announced, static_cast<float>(STREAM_FPS))
                       : 0.0f;
    auto* header = reinterpret_cast<tagBITMAPINFOHEADER*>(frame->m_pData);
    const int key = frame->IsKey() ? 1 : 0;
    // The recorder's own time of the frame; the clock only for a frame that has none.
    CDateTime timestamp = frame->m_Time.GetStatus() == COleDateTime::valid && frame->m_Time.m_dt != 0.0
                              ? frame->m_Time
                              : CDateTime::GetCurrentTime();

    bool passRaw = false;
    bool decode = false;
    if (key) {
      eMediaType media = eMediaUnknown;
      CheckFrameType(header, &media, length);
      m_eMediaType = media;
      decodeAll = IsDecodeAllFrames(media);
      if (media == eMediaH264Hik || media == eMediaH264 || media == eMediaH264Ipp) {
        passRaw = true;
      } else {
        waitingForKey = 1;
        if (media == eMediaH265)
          passRaw = true;
        else
          decode = true;  // such key frames are decoded, never passed raw
      }
    } else if (!waitingForKey) {
      passRaw = true;
    } else if (decodeAll && !skipped) {
      decode = true;
    } else {
      skipped = 1;
    }

    if (passRaw) {
      DispatchRawFrames(frame->m_pData + kHeaderLength, length - kHeaderLength, &timestamp, 0, key);
      waitingForKey = 0;
      if (m_nPictures == 0 && !PictureDemand())
        skipped = 1;
      else if (key || (decodeAll && !skipped))
        decode = true;
      else
        skipped = 1;
    }

    if (decode) {
      tagBITMAPINFOHEADER* picHeader = nullptr;
      unsigned char* picture = nullptr;
      if (decoder->Decode(frame->m_pData, static_cast<long>(length), nullptr, 0))
        picture = decoder->GetFrame(picHeader, eFrameFormatYUV420);
      if (picture && picHeader && (m_nConsumers > 0 || PictureDemand())) {
        CMemBuf* buffer = CopyToBuffer(picture, picHeader->biSizeImage, picHeader);
        if (buffer) {
          KeepLatestPicture(buffer);
          if (m_nConsumers > 0) DispatchFrames(buffer, &timestamp, waitingForKey, key);
          CMemBuf::DestroyInstance(buffer);
        }
      }
      skipped = 0;
    }
    live->DiscardFrame(frame);
  }

  live->StopStreaming();
  --c_dwRunningStreams;
  KeepLatestPicture(nullptr);
  delete decoder;
  delete live;
  return 0;
}

CMemBuf* CLiveVideoStream::GetImage() {
  CLiveStream* live = NewLiveStream();
  CDecoder* decoder = NewDecoder();
  CMemBuf* result = nullptr;
  InitializeLiveStream(live, 1);
  if (CLiveFrame* frame = live->GetFrame(nullptr, nullptr)) {
    if (frame->m_nStatus == LIVEFRAME_OK && frame->m_pData && frame->m_nLength > 0) {
      tagBITMAPINFOHEADER* header = nullptr;
      unsigned char* picture = nullptr;
      if (decoder->Decode(frame->m_pData, static_cast<long>(frame->m_nLength), nullptr, 0))
        picture = decoder->GetFrame(header, eFrameFormatYUV420);
      if (picture && header) result = CopyToBuffer(picture, header->biSizeImage, header);
    }
    live->DiscardFrame(frame);
  }
  live->StopStreaming();
  delete decoder;
  delete live;
  return result;
}

CMemBuf* CLiveVideoStream::BriefJPEG(long channel) {
  CDvrSettings settings;
  CSimpleSocket socket;
  socket.SetPumpingMessages(0);
  socket.SetTimeOut(static_cast<unsigned int>(m_nTimeOut));
  if (!socket.Connect(kLiveHost, settings.GetIPPortLive())) return nullptr;
  char request[64];
  const int n = snprintf(request, sizeof request, "[[0000000016]][BRIEF_JPEG]%.4ld", channel);
  if (n <= 0 || socket.Send(request, n, 0) != n) return nullptr;
  tagBITMAPINFOHEADER header;
  if (socket.Receive(&header, kHeaderLength, 0, 0) != (int)kHeaderLength) return nullptr;
  // The announced size is only trusted up to a sane bound, and the header handed on never
  // claims more bytes than the buffer really holds.
  const unsigned int size = header.biSizeImage;
  if (size == 0 || size > MAX_BRIEF_JPEG) return nullptr;
  CMemBuf* buffer = nullptr;
  CMemBuf::GetInstance(buffer, size, nullptr);
  if (buffer->GetBufferSize() < size || socket.Receive(buffer->GetBuffer(), static_cast<int>(size), 0, 0) != (int)size) {
    CMemBuf::DestroyInstance(buffer);
    return nullptr;
  }
  socket.Close();
  header.biSizeImage = buffer->GetBufferSize();
  buffer->SetBih(&header);
  return buffer;
}
