// One RTSP client's consumer of a camera's live stream.
//
// Coded H.264/H.265 frames are queued as the live stream delivers them; pictures of other
// codecs arrive decoded and are encoded to H.264 first. The RTSP media takes the queued
// frames with GetBuffer on its own thread. While a camera delivers nothing the client gets a
// filler: the latest key frame for 5 s, then a compiled-in picture that says there is no
// video, of the codec the client was offered.
//
// UpdateFrame runs on the live stream's thread, GetBuffer on the media's; the queue lock
// guards the queue, the frame in send, the latest key frame and the codec.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "compat/threads/CMutexrRecursive.h"
#include "compat/time/Clocks.h"
#include "compat/threads/Handles.h"
#include "server/rtsp/CRTSPVideoData.h"
#include "server/live/CRemoteSessionBase.h"

class CFFmpegEncoder;
class CLiveVideoStream;
class CLiveVideoStreamManager;

class CRemoteSessionRTSP : public CRemoteSessionBase {
 public:
  // Stream types (eMediaType) the session sends as they are.
  static constexpr int kTypeH264Min = 7, kTypeH264 = 8, kTypeH264Max = 9, kTypeH265 = 12;
  // The queue holds at most this many frames; the oldest goes first.
  static constexpr size_t kMaxQueuedFrames = 201;
  // How long the latest key frame stands in for a silent camera before the no-video picture.
  static constexpr ULONGLONG kNoVideoAfterMs = 5000;
  // How long a delivery waits for a frame before it hands out the filler.
  static constexpr DWORD kDeliveryWaitMs = 500;

  CRemoteSessionRTSP(long channel, CLiveVideoStreamManager* mainStreams, CLiveVideoStreamManager* subStreams,
                     int useSubStream);
  ~CRemoteSessionRTSP() override;

  // Start: finds the camera's live stream (the sub-stream when asked for and enabled) and
  // registers with it. Stop: unregisters and drops the encoder. Returns 1.
  int StartStopSession(int start);
  void UpdateFrame(CMemBuf* frame, CDateTime* time, int decoded, int key) override;
  // The next bytes for the client (at most max; one or more frames, each with its start
  // code, or a part of a large one): waits up to kDeliveryWaitMs for a frame, else the
  // filler. The buffer stays owned by the session until the next call.
  unsigned char* GetBuffer(unsigned int* size, unsigned int max);
  // The codec the client is offered: H.264 (7, 8, 9) or H.265 (12) as the camera sends it,
  // 8 for every other codec (re-encoded). The first answer fixes the session's codec: frames
  // of the other one are dropped from then on.
  int GetStreamType();
  // Waits up to ms for the first key frame (whose codec is then known), then GetStreamType.
  // Returns at once without a live stream.
  int WaitForStreamType(DWORD ms);

  // The millisecond clock of the filler decision (GetTickCount unless replaced).
  void SetClock(ULONGLONG (*clock)()) { m_pfnClock = clock; }
  size_t GetQueuedFrames();
  // 1 while a frame has been handed out only in part (its rest comes with the next GetBuffer).
  int HasPartialFrame();

 private:
  CLiveVideoStream* FindFeed();
  void QueueRawFrame(int type, const unsigned char* data, unsigned int size, CDateTime* time, int key);
  void EncodePicture(CMemBuf* frame, CDateTime* time, int key);
  void SaveToBuffer(const unsigned char* data, unsigned int size, CDateTime* time, int key);
  unsigned char* GetBufferDirect(unsigned int* size, unsigned int max);
  unsigned char* GetBufferNoVideo(unsigned int* size, unsigned int max);
  unsigned int FillFrameBuffer(CRTSPVideoData* frame, unsigned int offset, unsigned int max);
  void ClearVideoBuffer();
  // 8 for the H.264 types, 12 for H.265, else 0.
  static int Family(int type);

  std::atomic<CLiveVideoStream*> m_pFeed{nullptr};
  CLiveVideoStreamManager* m_pMainManager;
  CLiveVideoStreamManager* m_pSubManager;
  std::deque<std::unique_ptr<CRTSPVideoData>> m_queue;
  CMutexrRecursive m_queueLock;
  HANDLE m_hDataEvent;  // set while frames are queued
  HANDLE m_hStopEvent;
  HANDLE m_hKeyEvent;  // set once a key frame of a known codec was queued
  long m_nChannel;
  int m_bUseSubStream;
  int m_bWaitForKey = 1;
  std::vector<unsigned char> m_output;
  std::unique_ptr<CRTSPVideoData> m_pPartial;
  std::unique_ptr<CRTSPVideoData> m_pLatestKey;
  ULONGLONG m_nLatestFrameTick = 0;
  int m_eStreamType = 0;   // latest codec of the feed's frames
  int m_nOfferedType = 0;  // 8 or 12 once GetStreamType answered
  std::unique_ptr<CFFmpegEncoder> m_pEncoder;
  int m_nEncoderWidth = -1;
  int m_nEncoderHeight = -1;
  int m_bEncoderReady = 0;
  ULONGLONG (*m_pfnClock)() = GetTickCount;
};
