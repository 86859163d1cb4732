#include "server/rtsp/CRemoteSessionRTSP.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/system/CMemBuf.h"
#include "compat/threads/Events.h"
#include "compat/system/Logger.h"
#include "compat/threads/ScopedLock.h"
#include "compat/threads/Waits.h"
#include "recorder/media/CFFmpegEncoder.h"
#include "server/rtsp/H264_NO_VIDEO.h"
#include "server/rtsp/H265_NO_VIDEO.h"
#include "server/live/ILiveFeedSource.h"

CRemoteSessionRTSP::CRemoteSessionRTSP(long channel, CLiveVideoStreamManager* mainStreams,
                                       CLiveVideoStreamManager* subStreams, int useSubStream)
    : CRemoteSessionBase(0),
      m_pMainManager(mainStreams),
      m_pSubManager(subStreams),
      m_hDataEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hStopEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hKeyEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_nChannel(channel),
      m_bUseSubStream(useSubStream) {
  m_bRawFrame = 1;
}

CRemoteSessionRTSP::~CRemoteSessionRTSP() {
  ClearVideoBuffer();
  CloseHandle(m_hDataEvent);
  CloseHandle(m_hStopEvent);
  CloseHandle(m_hKeyEvent);
}

int CRemoteSessionRTSP::Family(int type) {
  if (type >= kTypeH264Min && type <= kTypeH264Max) return kTypeH264;
  return type == kTypeH265 ? kTypeH265 : 0;
}

CLiveVideoStream* CRemoteSessionRTSP::FindFeed() {
  ILiveFeedSource* source = GetLiveFeedSource();
  if (!source) return nullptr;
  if (m_bUseSubStream && source->IsSubStreamEnabled(m_nChannel)) return source->GetLiveFeed(m_pSubManager, m_nChannel);
  return source->GetLiveFeed(m_pMainManager, m_nChannel);
}

int CRemoteSessionRTSP::StartStopSession(int start) {
  ILiveFeedSource* source = GetLiveFeedSource();
  if (start) {
    {
      ScopedLock lock(m_queueLock);
      m_bWaitForKey = 1;
    }
    CLiveVideoStream* feed = FindFeed();
    m_pFeed = feed;
    if (feed) {
      ResetEvent(m_hStopEvent);
      source->RegisterSession(feed, this, 1, 0);
    }
  } else {
    SetEvent(m_hStopEvent);
    CLiveVideoStream* feed = m_pFeed;
    // Once unregistered, UpdateFrame no longer runs: the encoder is ours alone.
    if (feed && source) source->UnregisterSession(feed, this, 1, 0);
    m_pEncoder.reset();
    m_bEncoderReady = 0;
    m_nEncoderWidth = m_nEncoderHeight = -1;
  }
  return 1;
}

int CRemoteSessionRTSP::GetStreamType() {
  CLiveVideoStream* feed = m_pFeed;
  ILiveFeedSource* source = GetLiveFeedSource();
  int feedType = feed && source ? source->GetStreamType(feed) : 0;
  ScopedLock lock(m_queueLock);
  if (feedType) m_eStreamType = feedType;
  if (!m_nOfferedType) m_nOfferedType = Family(m_eStreamType) == kTypeH265 ? kTypeH265 : kTypeH264;
  if (m_nOfferedType == kTypeH265) return kTypeH265;
  return Family(m_eStreamType) == kTypeH264 ? m_eStreamType : kTypeH264;
}

int CRemoteSessionRTSP::WaitForStreamType(DWORD ms) {
  if (m_pFeed) {
    HANDLE events[2] = {m_hKeyEvent, m_hStopEvent};
    WaitForMultipleObjects(2, events, FALSE, ms);
  }
  return GetStreamType();
}

size_t CRemoteSessionRTSP::GetQueuedFrames() {
  ScopedLock lock(m_queueLock);
  return m_queue.size();
}

int CRemoteSessionRTSP::HasPartialFrame() {
  ScopedLock lock(m_queueLock);
  return m_pPartial ? 1 : 0;
}

void CRemoteSessionRTSP::UpdateFrame(CMemBuf* frame, CDateTime* time, int decoded, int key) {
  try {
    tagBITMAPINFOHEADER* bih = frame ? frame->GetBih() : nullptr;
    if (frame && bih && !decoded) {
      // The codec is asked for every frame: before the stream's first key frame it is not
      // known, and such frames are not queued.
      CLiveVideoStream* feed = m_pFeed;
      ILiveFeedSource* source = GetLiveFeedSource();
      int type = feed && source ? source->GetStreamType(feed) : 0;
      unsigned int length = std::min<unsigned int>(bih->biSize, frame->GetBufferSize());
      if (Family(type) && length && frame->GetBuffer()) QueueRawFrame(type, frame->GetBuffer(), length, time, key);
    } else if (frame && bih && decoded) {
      EncodePicture(frame, time, key);
    }
  } catch (...) {
    ORVEX_ASSERT_IGNORED();
  }
  CMemBuf::DestroyInstance(frame);
}

void CRemoteSessionRTSP::QueueRawFrame(int type, const unsigned char* data, unsigned int size, CDateTime* time,
                                       int key) {
  ScopedLock lock(m_queueLock);
  // A client offered one codec cannot take the other.
  if (m_nOfferedType && Family(type) != m_nOfferedType) return;
  m_eStreamType = type;
  SaveToBuffer(data, size, time, key);
}

void CRemoteSessionRTSP::EncodePicture(CMemBuf* frame, CDateTime* time, int) {
  tagBITMAPINFOHEADER* bih = frame->GetBih();
  unsigned char* picture = frame->GetBuffer();
  if (!picture || bih->biWidth <= 0 || bih->biHeight == 0) return;
  {
    ScopedLock lock(m_queueLock);
    if (m_nOfferedType && m_nOfferedType != kTypeH264) return;
  }
  const int width = bih->biWidth, height = std::abs(bih->biHeight);
  // A picture of a new size gets a new encoder: the old one would read it with its own size.
  if (m_pEncoder && (width != m_nEncoderWidth || height != m_nEncoderHeight)) {
    m_pEncoder.reset();
    m_bEncoderReady = 0;
  }
  if (!m_pEncoder) {
    char name[32];
    snprintf(name, sizeof name, "Output%ld.avi", m_nChannel);
    m_pEncoder = std::make_unique<CFFmpegEncoder>(width, height, 30.0, 6000000, m_hStopEvent, name);
    m_bEncoderReady = m_pEncoder->Initialize();
    m_nEncoderWidth = width;
    m_nEncoderHeight = height;
  }
  if (!m_bEncoderReady) return;
  tagBITMAPINFOHEADER header = *bih;
  header.biSizeImage = std::min<DWORD>(header.biSizeImage, frame->GetBufferSize());
  if (!m_pEncoder->AddFrame(&header, picture, time)) return;
  unsigned int size = 0;
  unsigned char* au = m_pEncoder->GetFrame(&size);
  if (!au || !size) return;
  ScopedLock lock(m_queueLock);
  m_eStreamType = kTypeH264;
  SaveToBuffer(au, size, time, m_pEncoder->IsKeyFrame());
}

void CRemoteSessionRTSP::SaveToBuffer(const unsigned char* data, unsigned int size, CDateTime* time, int key) {
  ScopedLock lock(m_queueLock);
  m_nLatestFrameTick = m_pfnClock();
  if (m_queue.size() >= kMaxQueuedFrames) {
    m_queue.pop_front();
    // The frames after a dropped one may need it: the client resumes at the next key frame.
    m_bWaitForKey = 1;
  }
  CDateTime stamp = time ? *time : CDateTime::GetCurrentTime();
  m_queue.push_back(std::make_unique<CRTSPVideoData>(data, size, key, stamp));
  if (key) {
    m_pLatestKey = std::make_unique<CRTSPVideoData>(data, size, key, stamp);
    // With two key frames queued, what stands before the older one is stale.
    if (std::count_if(m_queue.begin(), m_queue.end(), [](auto& f) { return f->IsKeyFrame(); }) >= 2)
      while (!m_queue.front()->IsKeyFrame()) m_queue.pop_front();
    if (Family(m_eStreamType)) SetEvent(m_hKeyEvent);
  }
  if (!m_queue.empty()) SetEvent(m_hDataEvent);
}

unsigned char* CRemoteSessionRTSP::GetBuffer(unsigned int* size, unsigned int max) {
  *size = 0;
  bool partial;
  {
    ScopedLock lock(m_queueLock);
    partial = m_pPartial != nullptr;
  }
  if (IsSignalled(m_hStopEvent) && !partial) {
    ResetEvent(m_hDataEvent);
    return GetBufferNoVideo(size, max);
  }
  if (!partial) {
    HANDLE events[2] = {m_hStopEvent, m_hDataEvent};
    DWORD r = WaitForMultipleObjects(2, events, FALSE, kDeliveryWaitMs);
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) {
      ResetEvent(m_hDataEvent);
      return GetBufferNoVideo(size, max);
    }
  }
  {
    ScopedLock lock(m_queueLock);
    if (!m_queue.empty() || m_pPartial) {
      unsigned char* p = GetBufferDirect(size, max);
      if (*size) return p;
    }
  }
  // Nothing to send: the camera may have come (back) since the start.
  ILiveFeedSource* source = GetLiveFeedSource();
  CLiveVideoStream* feed = m_pFeed;
  if (!feed) {
    {
      ScopedLock lock(m_queueLock);
      m_bWaitForKey = 1;
    }
    feed = FindFeed();
    m_pFeed = feed;
    if (feed) {
      ResetEvent(m_hStopEvent);
      source->RegisterSession(feed, this, 1, 0);
    }
  } else if (source && !source->IsRegistered(feed, this)) {
    source->RegisterSession(feed, this, 1, 0);
  }
  return GetBufferNoVideo(size, max);
}

unsigned int CRemoteSessionRTSP::FillFrameBuffer(CRTSPVideoData* frame, unsigned int offset, unsigned int max) {
  unsigned int n = std::min(frame->GetDataSize(), max - offset);
  memcpy(m_output.data() + offset, frame->GetDataBuffer(), n);
  frame->RemoveData(n);
  return n;
}

unsigned char* CRemoteSessionRTSP::GetBufferDirect(unsigned int* size, unsigned int max) {
  ScopedLock lock(m_queueLock);
  if (m_output.size() < max) m_output.resize(max);
  unsigned int copied = 0;
  if (m_pPartial) {
    copied = FillFrameBuffer(m_pPartial.get(), 0, max);
    if (m_pPartial->GetDataSize() == 0) m_pPartial.reset();
  }
  // Several frames may go out together, each with its own start code, while a backlog lasts.
  while (!m_pPartial && !m_queue.empty() && max - copied > copied && !(copied > 0 && m_queue.size() < 3)) {
    std::unique_ptr<CRTSPVideoData> frame = std::move(m_queue.front());
    m_queue.pop_front();
    if (m_bWaitForKey) {
      if (!frame->IsKeyFrame()) continue;
      m_bWaitForKey = 0;
    }
    copied += FillFrameBuffer(frame.get(), copied, max);
    if (frame->GetDataSize() > 0) {
      frame->SetTimestamp(CDateTime::GetCurrentTime());
      m_pPartial = std::move(frame);
    }
  }
  *size = copied;
  if (m_queue.empty()) ResetEvent(m_hDataEvent);
  return m_output.data();
}

unsigned char* CRemoteSessionRTSP::GetBufferNoVideo(unsigned int* size, unsigned int max) {
  ScopedLock lock(m_queueLock);
  if (m_pPartial) {
    // A frame in send goes on first.
    return GetBufferDirect(size, max);
  }
  const CDateTime now = CDateTime::GetCurrentTime();
  if (!m_pLatestKey || m_pfnClock() - m_nLatestFrameTick >= kNoVideoAfterMs) {
    int type = m_nOfferedType ? m_nOfferedType : Family(m_eStreamType);
    if (type == kTypeH265)
      m_pPartial = std::make_unique<CRTSPVideoData>(H265_NO_VIDEO, H265_NO_VIDEO_SIZE, 1, now);
    else
      m_pPartial = std::make_unique<CRTSPVideoData>(H264_NO_VIDEO, H264_NO_VIDEO_SIZE, 1, now);
  } else {
    m_pPartial = std::make_unique<CRTSPVideoData>(m_pLatestKey->GetDataBuffer(), m_pLatestKey->GetDataSize(), 1, now);
  }
  m_bWaitForKey = 1;
  return GetBufferDirect(size, max);
}

void CRemoteSessionRTSP::ClearVideoBuffer() {
  ScopedLock lock(m_queueLock);
  m_queue.clear();
  m_pPartial.reset();
  m_pLatestKey.reset();
}
