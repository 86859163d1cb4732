#include "server/rtsp/CRemoteSessionRTSP.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/system/CMemBuf.h"
#include "compat/system/Logger.h"
#include "recorder/media/CFFmpegEncoder.h"
#include "server/live/ILiveFeedSource.h"
#include "server/rtsp/H264_NO_VIDEO.h"
#include "server/rtsp/H265_NO_VIDEO.h"
#include "server/rtsp/IRtspFrameSink.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The index just after the next start code (00 00 01) at or after from; n when there is none.
size_t NextStart(const unsigned char* p, size_t n, size_t from) {
  for (size_t k = from; k + 2 < n; ++k)
    if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1) return k + 3;
  return n;
}

// The parameter sets (VPS, SPS, PPS) that stand before the first slice of an access unit,
// each with a 4-byte start code; true when they make a whole set. Stops at the first slice,
// so that a key frame's picture data is never scanned.
bool ScanParameterSets(const unsigned char* p, size_t n, bool hevc, std::vector<unsigned char>& out) {
  out.clear();
  bool vps = false, sps = false, pps = false;
  for (size_t i = NextStart(p, n, 0); i < n;) {
    const int type = hevc ? (p[i] >> 1) & 0x3F : p[i] & 0x1F;
    if (hevc ? type < 32 : (type >= 1 && type <= 5)) break;
    size_t next = NextStart(p, n, i);
    size_t end = next == n ? n : next - 3;
    while (end > i && p[end - 1] == 0) --end;
    bool set = hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
    if (set) {
      static const unsigned char kStart[4] = {0, 0, 0, 1};
      out.insert(out.end(), kStart, kStart + 4);
      out.insert(out.end(), p + i, p + end);
      if (hevc ? type == 32 : false) vps = true;
      if (hevc ? type == 33 : type == 7) sps = true;
      if (hevc ? type == 34 : type == 8) pps = true;
    }
    i = next;
  }
  return sps && pps && (vps || !hevc);
}

// A new buffer holding a copy of the bytes (two pieces, one after the other).
CMemBuf* CopyBytes(const unsigned char* a, size_t na, const unsigned char* b, size_t nb) {
  CMemBuf* buffer = nullptr;
  CMemBuf::GetInstance(buffer, static_cast<unsigned>(na + nb), nullptr);
  if (buffer->GetBufferSize() < na + nb) {
    CMemBuf::DestroyInstance(buffer);
    return nullptr;
  }
  if (na) memcpy(buffer->GetBuffer(), a, na);
  if (nb) memcpy(buffer->GetBuffer() + na, b, nb);
  return buffer;
}

CMemBuf* Reference(CMemBuf* buffer) {
  CMemBuf* ref = buffer;
  if (ref) CMemBuf::GetInstance(ref, 0, nullptr);
  return ref;
}

}  // namespace

CRemoteSessionRTSP::CRemoteSessionRTSP(long channel, CLiveVideoStreamManager* mainStreams,
                                       CLiveVideoStreamManager* subStreams, int useSubStream)
    : CRemoteSessionBase(0),
      m_pMainManager(mainStreams),
      m_pSubManager(subStreams),
      m_nChannel(channel),
      m_bUseSubStream(useSubStream) {
  m_bRawFrame = 1;
}

CRemoteSessionRTSP::~CRemoteSessionRTSP() {
  StartStopSession(0);
  Lock lock(m_lock);
  CMemBuf::DestroyInstance(m_pKeyHolder);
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

void CRemoteSessionRTSP::Register() {
  std::lock_guard<std::mutex> feedLock(m_feedLock);
  ILiveFeedSource* source = GetLiveFeedSource();
  if (!source || m_bClosed) return;
  CLiveVideoStream* feed = m_pFeed;
  if (m_bRegistered && feed) {
    // A live stream that lost the session takes it back.
    if (!source->IsRegistered(feed, this)) source->RegisterSession(feed, this, 1, 0);
    return;
  }
  feed = FindFeed();
  m_pFeed = feed;
  if (!feed) return;
  source->RegisterSession(feed, this, 1, 0);
  m_bRegistered = true;
}

int CRemoteSessionRTSP::StartStopSession(int start) {
  if (start) {
    Register();
    return 1;
  }
  std::lock_guard<std::mutex> feedLock(m_feedLock);
  ILiveFeedSource* source = GetLiveFeedSource();
  CLiveVideoStream* feed = m_pFeed;
  // Once unregistered, UpdateFrame no longer runs: no new picture reaches the encoder.
  if (m_bRegistered && feed && source) source->UnregisterSession(feed, this, 1, 0);
  m_bRegistered = false;
  m_pFeed = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_encoderLock);
    m_bEncoderStop = true;
    m_encoderWake.notify_all();
  }
  if (m_encoderThread.joinable()) m_encoderThread.join();
  std::lock_guard<std::mutex> lock(m_encoderLock);
  m_bEncoderStop = false;
  m_encoderThread = std::thread();
  CMemBuf::DestroyInstance(m_pPendingPicture);
  m_pEncoder.reset();
  m_bEncoderReady = 0;
  return 1;
}

void CRemoteSessionRTSP::Close() {
  {
    std::lock_guard<std::mutex> feedLock(m_feedLock);
    m_bClosed = true;
  }
  StartStopSession(0);
  Lock lock(m_lock);
  m_pSink = nullptr;
}

int CRemoteSessionRTSP::GetStreamType() {
  CLiveVideoStream* feed = m_pFeed;
  ILiveFeedSource* source = GetLiveFeedSource();
  int feedType = feed && source ? source->GetStreamType(feed) : 0;
  Lock lock(m_lock);
  if (feedType) m_eStreamType = feedType;
  if (!m_nOfferedType) m_nOfferedType = Family(m_eStreamType) == kTypeH265 ? kTypeH265 : kTypeH264;
  if (m_nOfferedType == kTypeH265) return kTypeH265;
  return Family(m_eStreamType) == kTypeH264 ? m_eStreamType : kTypeH264;
}

int CRemoteSessionRTSP::WaitForStreamType(unsigned int ms) {
  CLiveVideoStream* feed = m_pFeed;
  ILiveFeedSource* source = GetLiveFeedSource();
  if (feed && source && !source->GetStreamType(feed)) {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    m_keySeen.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_eStreamType != 0; });
  }
  return GetStreamType();
}

int CRemoteSessionRTSP::HasKeyFrame() {
  Lock lock(m_lock);
  return m_pKeyHolder ? 1 : 0;
}

void CRemoteSessionRTSP::Attach(IRtspFrameSink* sink) {
  Register();
  Lock lock(m_lock);
  m_pSink = sink;
  m_nAttachTick = m_pfnClock();
  // The interval is measured anew for the media: one measured before (the session left the
  // live stream in between) would give its timestamps a wrong grid from the start. The one
  // the live stream announces holds from the first picture.
  m_nMeasuredIntervalNs = 0;
  m_nFrameIntervalNs = AnnouncedIntervalNs();
  m_nMeasureStartNs = 0;
  m_bPrimed = false;
  m_bWaitForKey = true;
  m_bForceKeyFrame = true;
}

int CRemoteSessionRTSP::Detach(IRtspFrameSink* sink) {
  {
    Lock lock(m_lock);
    if (!sink || m_pSink != sink) return 0;
    m_pSink = nullptr;
    // The next media decides its codec anew.
    m_nOfferedType = 0;
  }
  StartStopSession(0);
  return 1;
}

void CRemoteSessionRTSP::Prime(IRtspFrameSink* sink) {
  Lock lock(m_lock);
  if (!sink || sink != m_pSink || m_bPrimed) return;
  const bool waiting = m_pFeed && m_pfnClock() - m_nAttachTick < kFirstKeyWaitMs;
  // A camera that streams starts the media with its own key frame, never with the filler.
  if (!HasRecentKeyFrame() && waiting) return;
  // A re-encoded one with the encoder's next picture, made a key frame, rather than an
  // older one that would stand just before it.
  if (m_eStreamType && !Family(m_eStreamType) && waiting) {
    m_bForceKeyFrame = true;
    return;
  }
  PushFiller();
  m_bPrimed = true;
}

bool CRemoteSessionRTSP::HasRecentKeyFrame() {
  return m_pKeyHolder && m_pfnClock() - m_nLatestFrameTick < kNoVideoAfterMs;
}

void CRemoteSessionRTSP::Tick() {
  {
    Lock lock(m_lock);
    if (!m_pSink) return;
  }
  // The camera may have come (back) since the media started.
  Register();
  Lock lock(m_lock);
  if (!m_pSink) return;
  const ULONGLONG now = m_pfnClock();
  if (m_bPrimed ? now - m_nLatestPushTick >= kFillerEveryMs : now - m_nAttachTick >= kFirstKeyWaitMs) {
    PushFiller();
    m_bPrimed = true;
  }
}

void CRemoteSessionRTSP::UpdateFrame(CMemBuf* frame, CDateTime*, int decoded, int key) {
  try {
    tagBITMAPINFOHEADER* bih = frame ? frame->GetBih() : nullptr;
    if (frame && bih && !decoded) {
      // The codec is asked for every frame: before the stream's first key frame it is not
      // known, and such frames are not passed on.
      CLiveVideoStream* feed = m_pFeed;
      ILiveFeedSource* source = GetLiveFeedSource();
      int type = feed && source ? source->GetStreamType(feed) : 0;
      unsigned int length = std::min<unsigned int>(bih->biSize, frame->GetBufferSize());
      if (Family(type) && length && frame->GetBuffer()) PassRawFrame(frame, type, length, key);
    } else if (frame && bih && decoded) {
      QueuePicture(frame, key);
    }
  } catch (...) {
    ORVEX_ASSERT_IGNORED();
  }
  CMemBuf::DestroyInstance(frame);
}

void CRemoteSessionRTSP::PassRawFrame(CMemBuf* frame, int type, unsigned int length, int key) {
  const unsigned char* data = frame->GetBuffer();
  const bool hevc = Family(type) == kTypeH265;
  Lock lock(m_lock);
  // A media offered one codec cannot take the other.
  if (m_nOfferedType && Family(type) != m_nOfferedType) return;
  const bool first = m_eStreamType == 0;
  m_eStreamType = type;
  m_nLatestFrameTick = m_pfnClock();
  const long long arrivedNs = IRtspFrameSink::Now();
  MeasureInterval(arrivedNs);
  if (key) {
    KeepKeyFrame(frame, data, length, type);
  } else if (length > 4) {
    // Parameter sets sent as a frame of their own stand for the key frames that follow.
    std::vector<unsigned char> sets;
    size_t i = NextStart(data, length, 0);
    int nal = i < length ? (hevc ? (data[i] >> 1) & 0x3F : data[i] & 0x1F) : -1;
    if ((hevc ? (nal >= 32 && nal <= 34) : (nal == 7 || nal == 8)) && ScanParameterSets(data, length, hevc, sets))
      m_parameterSets.swap(sets);
  }
  if (key || first) m_keySeen.notify_all();
  if (!m_pSink || (m_bWaitForKey && !key)) return;
  Push(Reference(frame), data, length, key, arrivedNs);
}

unsigned long long CRemoteSessionRTSP::AnnouncedIntervalNs() {
  CLiveVideoStream* feed = m_pFeed;
  ILiveFeedSource* source = GetLiveFeedSource();
  const float rate = feed && source ? source->GetFrameRate(feed) : 0.0f;
  // Below one frame in two seconds a rate is no pace to stamp by.
  return std::isfinite(rate) && rate >= 0.5f ? static_cast<unsigned long long>(std::llround(1e9 / rate)) : 0;
}

void CRemoteSessionRTSP::MeasureInterval(long long nowNs) {
  constexpr long long kWindowNs = 1000000000, kGapNs = 1000000000;
  // A camera that paused starts its measurement over; the interval stays meanwhile.
  if (!m_nMeasureStartNs || nowNs < m_nMeasureLastNs || nowNs - m_nMeasureLastNs > kGapNs) {
    m_nMeasureStartNs = m_nMeasureLastNs = nowNs;
    m_nMeasuredFrames = 0;
  } else {
    m_nMeasureLastNs = nowNs;
    ++m_nMeasuredFrames;
    if (nowNs - m_nMeasureStartNs >= kWindowNs && m_nMeasuredFrames >= 4) {
      m_nMeasuredIntervalNs = static_cast<unsigned long long>((nowNs - m_nMeasureStartNs) / m_nMeasuredFrames);
      m_nMeasureStartNs = nowNs;
      m_nMeasuredFrames = 0;
    }
  }
  // The camera's own word (a rate changed at the recorder, a sub-stream) comes with every
  // frame; a measurement is only for a stream that gives none.
  const unsigned long long announced = AnnouncedIntervalNs();
  m_nFrameIntervalNs = announced ? announced : m_nMeasuredIntervalNs;
}

void CRemoteSessionRTSP::KeepKeyFrame(CMemBuf* holder, const unsigned char* data, unsigned int size, int type) {
  CMemBuf::DestroyInstance(m_pKeyHolder);
  m_pKeyHolder = Reference(holder);
  m_pKeyData = data;
  m_nKeySize = size;
  m_nKeyType = type;
  std::vector<unsigned char> sets;
  m_bKeyHasParameterSets = ScanParameterSets(data, size, Family(type) == kTypeH265, sets);
  if (m_bKeyHasParameterSets) m_parameterSets.swap(sets);
}

void CRemoteSessionRTSP::Push(CMemBuf* holder, const unsigned char* data, unsigned int size, int key,
                              long long arrivedNs) {
  if (!m_pSink) {
    CMemBuf::DestroyInstance(holder);
    return;
  }
  if (!m_pSink->PushFrame(holder, data, size, key, arrivedNs)) {
    // What follows would need the frames now lost: the media resumes at a key frame.
    m_bWaitForKey = true;
    m_bForceKeyFrame = true;
    return;
  }
  m_nLatestPushTick = m_pfnClock();
  if (key) {
    m_bWaitForKey = false;
    m_bPrimed = true;
  }
}

void CRemoteSessionRTSP::PushFiller() {
  const ULONGLONG now = m_pfnClock();
  const int offered = m_nOfferedType ? m_nOfferedType : (Family(m_eStreamType) ? Family(m_eStreamType) : kTypeH264);
  if (HasRecentKeyFrame() && Family(m_nKeyType) == offered) {
    if (m_bKeyHasParameterSets || m_parameterSets.empty()) {
      Push(Reference(m_pKeyHolder), m_pKeyData, m_nKeySize, 1, IRtspFrameSink::Now());
    } else {
      CMemBuf* whole = CopyBytes(m_parameterSets.data(), m_parameterSets.size(), m_pKeyData, m_nKeySize);
      if (whole) Push(whole, whole->GetBuffer(), whole->GetBufferSize(), 1, IRtspFrameSink::Now());
    }
  } else if (offered == kTypeH265) {
    Push(nullptr, H265_NO_VIDEO, H265_NO_VIDEO_SIZE, 1, IRtspFrameSink::Now());
  } else {
    Push(nullptr, H264_NO_VIDEO, H264_NO_VIDEO_SIZE, 1, IRtspFrameSink::Now());
  }
  // Not a picture of the live sequence: the live frames go on from their next key frame.
  m_bWaitForKey = true;
  m_nLatestPushTick = now;
}

void CRemoteSessionRTSP::QueuePicture(CMemBuf* frame, int) {
  tagBITMAPINFOHEADER* bih = frame->GetBih();
  if (!frame->GetBuffer() || bih->biWidth <= 0 || bih->biHeight == 0) return;
  CLiveVideoStream* feed = m_pFeed;
  ILiveFeedSource* source = GetLiveFeedSource();
  int type = feed && source ? source->GetStreamType(feed) : 0;
  {
    Lock lock(m_lock);
    if (m_nOfferedType && m_nOfferedType != kTypeH264) return;
    if (type && m_eStreamType != type) {
      m_eStreamType = type;
      m_keySeen.notify_all();
    }
    MeasureInterval(IRtspFrameSink::Now());
    // Nothing is encoded for nobody.
    if (!m_pSink) return;
  }
  std::lock_guard<std::mutex> lock(m_encoderLock);
  if (m_bEncoderStop) return;
  // Only the newest picture waits: an encoder that falls behind skips pictures, never lags.
  CMemBuf::DestroyInstance(m_pPendingPicture);
  m_pPendingPicture = Reference(frame);
  m_nPendingArrivedNs = IRtspFrameSink::Now();
  if (!m_encoderThread.joinable()) m_encoderThread = std::thread([this] { RunEncoder(); });
  m_encoderWake.notify_all();
}

void CRemoteSessionRTSP::RunEncoder() {
  for (;;) {
    CMemBuf* picture = nullptr;
    long long arrivedNs = 0;
    {
      std::unique_lock<std::mutex> lock(m_encoderLock);
      m_encoderWake.wait(lock, [this] { return m_bEncoderStop || m_pPendingPicture; });
      if (m_bEncoderStop) return;
      picture = m_pPendingPicture;
      arrivedNs = m_nPendingArrivedNs;
      m_pPendingPicture = nullptr;
    }
    try {
      EncodePicture(picture, arrivedNs);
    } catch (...) {
      ORVEX_ASSERT_IGNORED();
    }
    CMemBuf::DestroyInstance(picture);
  }
}

void CRemoteSessionRTSP::EncodePicture(CMemBuf* frame, long long arrivedNs) {
  tagBITMAPINFOHEADER* bih = frame->GetBih();
  unsigned char* picture = frame->GetBuffer();
  if (!bih || !picture || bih->biWidth <= 0 || bih->biHeight == 0) return;
  const int width = bih->biWidth, height = std::abs(bih->biHeight);
  // A picture of a new size gets a new encoder: the old one would read it with its own size.
  if (m_pEncoder && (width != m_pEncoder->GetWidth() || height != m_pEncoder->GetHeight())) {
    m_pEncoder.reset();
    m_bEncoderReady = 0;
  }
  if (!m_pEncoder) {
    char name[32];
    snprintf(name, sizeof name, "Output%ld.avi", m_nChannel);
    m_pEncoder = std::make_unique<CFFmpegEncoder>(width, height, kEncodeFps, kEncodeBitRate, nullptr, name);
    m_bEncoderReady = m_pEncoder->Initialize();
    m_bForceKeyFrame = false;  // a new encoder starts with one
  }
  if (!m_bEncoderReady) return;
  if (m_bForceKeyFrame.exchange(false)) m_pEncoder->RequestKeyFrame();
  tagBITMAPINFOHEADER header = *bih;
  header.biSizeImage = std::min<DWORD>(header.biSizeImage, frame->GetBufferSize());
  if (!m_pEncoder->AddFrame(&header, picture, nullptr)) return;
  unsigned int size = 0;
  unsigned char* au = m_pEncoder->GetFrame(&size);
  if (!au || !size) return;
  const int key = m_pEncoder->IsKeyFrame();
  // One copy per picture, shared by every client of the media.
  CMemBuf* coded = CopyBytes(au, size, nullptr, 0);
  if (!coded) return;
  Lock lock(m_lock);
  m_nLatestFrameTick = m_pfnClock();
  if (key) KeepKeyFrame(coded, coded->GetBuffer(), size, kTypeH264);
  if (!m_pSink || (m_bWaitForKey && !key)) {
    if (m_pSink) m_bForceKeyFrame = true;
    CMemBuf::DestroyInstance(coded);
    return;
  }
  Push(coded, coded->GetBuffer(), size, key, arrivedNs);
}
