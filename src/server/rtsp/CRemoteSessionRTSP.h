// The one consumer of a camera stream's live frames for an RTSP server instance: it feeds the
// stream's shared media (all its clients) once per frame, one access unit per push.
//
// Coded H.264/H.265 frames go on as the live stream delivers them, without a copy (the
// frame's own buffer is handed to the media). Pictures of other codecs arrive decoded and are
// encoded to H.264 by one encoder per stream, on a thread of its own. The latest key frame
// (with the stream's parameter sets) is kept as frames pass, so that a new media starts at
// once, at a key frame of the camera; before any key frame, and while a camera is silent for
// more than 5 s, the media gets a compiled-in picture that says there is no video. A media
// that falls behind (a backlog) drops frames up to the next key frame instead of sending a
// broken picture.
//
// UpdateFrame runs on the live stream's thread (its consumer lock held); Attach, Detach,
// Prime, Tick and the stream-type calls on the RTSP server's threads; the encoder has its own.
// m_lock guards the sink, the kept key frame, the codec, the waiting state and the interval
// measurement; m_feedLock the
// registration with the live stream (never taken under m_lock); m_encoderLock the picture
// waiting for the encoder.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/system/BITMAPINFOHEADER.h"
#include "compat/time/Clocks.h"
#include "server/live/CRemoteSessionBase.h"

class CFFmpegEncoder;
class CLiveVideoStream;
class CLiveVideoStreamManager;
class IRtspFrameSink;

class CRemoteSessionRTSP : public CRemoteSessionBase {
 public:
  // Stream types (eMediaType) passed through as they are.
  static constexpr int kTypeH264Min = 7, kTypeH264 = 8, kTypeH264Max = 9, kTypeH265 = 12;
  // How long the latest key frame stands in for a silent camera before the no-video picture.
  static constexpr ULONGLONG kNoVideoAfterMs = 5000;
  // How long a new media of a camera that streams waits for its first key frame (on no
  // thread: the media just gets nothing yet) before it gets the no-video picture.
  static constexpr ULONGLONG kFirstKeyWaitMs = 3000;
  // A media that got nothing for this long gets the filler again.
  static constexpr ULONGLONG kFillerEveryMs = 1000;
  // Re-encoding settings.
  static constexpr int kEncodeFps = 30, kEncodeBitRate = 6000000;

  CRemoteSessionRTSP(long channel, CLiveVideoStreamManager* mainStreams, CLiveVideoStreamManager* subStreams,
                     int useSubStream);
  ~CRemoteSessionRTSP() override;

  // Start: finds the camera's live stream (the sub-stream when asked for and enabled) and
  // registers with it, once. Stop: unregisters and ends the encoder. Returns 1.
  int StartStopSession(int start);
  // The server stops: leaves the live stream and the sink for good; nothing registers again
  // (a media left behind by a client may still attach, prime or detach, and reaches no live
  // stream). On the server's thread, while the live streams are still there.
  void Close();
  void UpdateFrame(CMemBuf* frame, CDateTime* time, int decoded, int key) override;

  // The codec a media is built for: H.264 (7, 8, 9) or H.265 (12) as the camera sends it, 8
  // for every other codec (re-encoded). The first answer fixes it: frames of the other one are
  // dropped from then on.
  int GetStreamType();
  // As GetStreamType, but while the camera's codec has never been seen (its first key frame
  // ever) waits for it, at most ms. Returns at once in every other case.
  int WaitForStreamType(unsigned int ms);

  // A new media: registers with the live stream and sends to the sink from now on (the last
  // sink attached wins). The sink gets nothing until Prime or a key frame.
  void Attach(IRtspFrameSink* sink);
  // The media is going: nothing more reaches the sink; with no sink left, the session leaves
  // the live stream. Returns 1 when the sink was the attached one.
  int Detach(IRtspFrameSink* sink);
  // The media wants its first frame now: the kept key frame with its parameter sets; without
  // a recent one, the camera's next key frame (the no-video picture when none comes within
  // kFirstKeyWaitMs, and at once for a camera without a live stream).
  void Prime(IRtspFrameSink* sink);
  // Every half second on the server's thread: a camera that was not found is looked up again,
  // a session the live stream lost registers again, a media still waiting for its first frame
  // past kFirstKeyWaitMs and a media that got nothing for kFillerEveryMs get the filler.
  void Tick();

  // A client starts playing a media that may be running already: a re-encoded stream makes its
  // next picture a key frame, so that the client need not wait out a group of pictures. (A
  // camera's own stream goes on as it is: its clients start at its next key frame.)
  void RequestKeyFrame() { m_bForceKeyFrame = true; }

  // The millisecond clock of the filler decisions (GetTickCount unless replaced).
  void SetClock(ULONGLONG (*clock)()) { m_pfnClock = clock; }
  // 1 once a key frame has been kept.
  int HasKeyFrame();
  // The camera's frame interval (ns): the one its live stream announces (the rate its record
  // messages give, at most the rate asked for), known from the first frame on; for a stream
  // that announces none, as measured over its latest frames since the media attached. 0 until
  // known.
  unsigned long long GetFrameIntervalNs() const { return m_nFrameIntervalNs; }

 private:
  CLiveVideoStream* FindFeed();
  void Register();
  void PassRawFrame(CMemBuf* frame, int type, unsigned int length, int key);
  void QueuePicture(CMemBuf* frame, int key);
  void RunEncoder();
  void EncodePicture(CMemBuf* picture, long long arrivedNs);
  // Under m_lock: hands a frame to the sink, keeping the waiting state.
  void Push(CMemBuf* holder, const unsigned char* data, unsigned int size, int key, long long arrivedNs);
  // Under m_lock: keeps a key frame and any parameter sets in front of its first slice.
  void KeepKeyFrame(CMemBuf* holder, const unsigned char* data, unsigned int size, int type);
  // Under m_lock: the kept key frame or the no-video picture.
  void PushFiller();
  // Under m_lock: counts a frame that arrived at nowNs (the steady clock) into the measured
  // interval, and takes the announced one when there is one.
  void MeasureInterval(long long nowNs);
  // The interval the live stream announces (ns); 0 when it announces none.
  unsigned long long AnnouncedIntervalNs();
  // Under m_lock: a key frame kept less than kNoVideoAfterMs after the latest frame.
  bool HasRecentKeyFrame();
  // 8 for the H.264 types, 12 for H.265, else 0.
  static int Family(int type);

  std::atomic<CLiveVideoStream*> m_pFeed{nullptr};
  CLiveVideoStreamManager* m_pMainManager;
  CLiveVideoStreamManager* m_pSubManager;
  long m_nChannel;
  int m_bUseSubStream;

  std::mutex m_feedLock;
  bool m_bRegistered = false;
  bool m_bClosed = false;  // under m_feedLock

  std::recursive_mutex m_lock;
  std::condition_variable_any m_keySeen;
  IRtspFrameSink* m_pSink = nullptr;
  bool m_bPrimed = false;
  bool m_bWaitForKey = true;
  CMemBuf* m_pKeyHolder = nullptr;  // a reference to the kept key frame's bytes
  const unsigned char* m_pKeyData = nullptr;
  unsigned int m_nKeySize = 0;
  int m_nKeyType = 0;
  std::vector<unsigned char> m_parameterSets;  // with start codes; empty when the key frame has its own
  bool m_bKeyHasParameterSets = false;
  ULONGLONG m_nLatestFrameTick = 0;
  ULONGLONG m_nLatestPushTick = 0;
  ULONGLONG m_nAttachTick = 0;
  int m_eStreamType = 0;
  int m_nOfferedType = 0;
  long long m_nMeasureStartNs = 0, m_nMeasureLastNs = 0;
  unsigned int m_nMeasuredFrames = 0;
  unsigned long long m_nMeasuredIntervalNs = 0;
  std::atomic<unsigned long long> m_nFrameIntervalNs{0};

  std::mutex m_encoderLock;
  std::condition_variable m_encoderWake;
  std::thread m_encoderThread;
  bool m_bEncoderStop = false;
  CMemBuf* m_pPendingPicture = nullptr;
  long long m_nPendingArrivedNs = 0;
  std::atomic<bool> m_bForceKeyFrame{true};
  std::unique_ptr<CFFmpegEncoder> m_pEncoder;  // used by the encoder thread only
  int m_bEncoderReady = 0;

  ULONGLONG (*m_pfnClock)() = GetTickCount;
};
