// One camera's live stream shared by every local consumer (HTTP pushes, RTSP sessions, RTMP
// pushes): one connection to the recorder's live port while there are consumers, coded
// H.264/H.265 frames passed on as they are to consumers that take coded video, pictures
// decoded only for consumers that take pictures (and for codecs that cannot go raw).
//
// Frames reach consumers through CRemoteSessionBase::UpdateFrame on the streaming thread, with
// the consumer lock held; each call hands over one reference of a CMemBuf that the consumer
// releases. A raw frame is the coded payload (no live-port header) under a header whose
// first field is the payload length and every other field zero (the codec: GetStreamType);
// a decoded frame is a planar 4:2:0 picture under the decoder's header.
//
// The newest decoded picture is kept (a reference of the buffer handed to the consumers, so
// the JPEG the push viewers share is kept with it) for single-picture requests, which take it
// while it is no older than one frame interval of the camera. Such a request keeps the stream
// decoding every frame for PICTURE_DEMAND_MS, as a viewer would.
//
// Locks, always taken in this order: the consumer lock (consumer list, counters, burst state,
// daemon; held during dispatch), then the thread lock (streaming thread, stop timer). The
// picture lock (newest picture, its tick and the frame interval) is taken alone. Neither
// is ever held while waiting for the other in the opposite order, so the monitor may join a
// streaming thread while holding the thread lock.
#pragma once

#include <atomic>

#include "compat/time/CDateTime.h"
#include "compat/threads/CMutexrRecursive.h"
#include "compat/collections/CPtrList.h"
#include "compat/system/Win32Types.h"
#include "recorder/media/CodecUtil.h"

class CDecoder;
class CHTTPDaemon;
class CLiveStream;
class CMemBuf;
class CRemoteSessionBase;
class CVThread;

class CLiveVideoStream {
 public:
  static constexpr long LIVE_PORT_TIMEOUT = 5000;
  // A stream without consumers is stopped by the first monitor pass after this long.
  static constexpr ULONGLONG STALE_STOP_MS = 10000;
  // Registrations closer than this make every frame worth decoding.
  static constexpr ULONGLONG BURST_MS = 900;
  // A recorder JPEG larger than this is refused.
  static constexpr unsigned int MAX_BRIEF_JPEG = 30u * 1024 * 1024;

  // A kept picture older than this is never handed out, whatever the camera's frame interval.
  static constexpr ULONGLONG FRESH_PICTURE_MS = 200;
  // How long a single-picture request keeps every frame decoded.
  static constexpr ULONGLONG PICTURE_DEMAND_MS = 2000;
  // The frame rate a stream asks the live port for; a camera sends at the lower of this and
  // its own rate.
  static constexpr long STREAM_FPS = 30;

  // Streaming threads that have set up their live-port connection.
  static std::atomic<long> c_dwRunningStreams;

  explicit CLiveVideoStream(long channel);
  virtual ~CLiveVideoStream();
  CLiveVideoStream(const CLiveVideoStream&) = delete;
  CLiveVideoStream& operator=(const CLiveVideoStream&) = delete;

  // Not owned; null detaches. Returns only when no streaming thread is still using the old one.
  void SetDaemon(CHTTPDaemon* daemon);
  CHTTPDaemon* GetDaemon();
  void SetSubStreamFlag(int flag);
  // The remote client named to the live port on the next connection.
  void SetForwardSockaddr(unsigned int address, unsigned short port);
  // The codec of the latest key frame; 0 before the first.
  eMediaType GetStreamType();
  // The rate the camera's frames come at: the lower of its own, as its latest record message
  // says, and STREAM_FPS; 0 while not known (no frame yet on this connection, or a record
  // message without a usable rate). Lock-free.
  float GetFrameRate();

  // allFrames: decode every frame; pictures: the consumer takes decoded pictures. Pass the same
  // flags to both. HTTP pushes (1, 1), RTSP sessions (1, 0), RTMP pushes (0, 0).
  void RegisterSession(CRemoteSessionBase* session, int allFrames, int pictures);
  void UnregisterSession(CRemoteSessionBase* session, int allFrames, int pictures);
  int IsRegistered(CRemoteSessionBase* session);
  // start non-zero: run a streaming thread (if none) and clear the stop timer; zero: end the
  // thread and wait for it. The second argument has no effect.
  void StartStopStreaming(int start, int unused);
  // Ends the thread when the stop timer ran for more than STALE_STOP_MS.
  void StopStaleStream();

  // One decoded picture from a snapshot connection (caller releases), or null.
  CMemBuf* GetImage();
  // One JPEG made by the recorder under its 40-byte header (caller releases), or null.
  CMemBuf* BriefJPEG(long channel);

  // The newest decoded picture (a new reference, the caller releases it) when it is no older
  // than one frame interval of the camera, else null. Either way the request counts as demand:
  // every frame is decoded for PICTURE_DEMAND_MS, and a stream without consumers keeps running
  // as if its last consumer had just left.
  CMemBuf* GetLatestPicture();

  int IsDecodeAllFrames(eMediaType type);
  void DispatchRawFrames(unsigned char* data, unsigned int length, CDateTime* time, int decoded, int key);
  void DispatchFrames(CMemBuf* buffer, CDateTime* time, int decoded, int key);
  void InitializeLiveStream(CLiveStream* liveStream, int snapshot);
  unsigned int RunStreamingThread();
  static unsigned int StartStreamingThread(void* self);

  long GetChannel() const { return m_nChannel; }
  int IsStreaming();
  int GetConsumerCount();
  LONGLONG GetPictureCount() { return m_nPictures; }
  LONGLONG GetAllFramesCount() { return m_nAllFrames; }
  int GetBurstFlag();
  // 0 while not counting down.
  ULONGLONG GetStopTimer();
  // The kept picture's age limit now: the last frame interval, at most FRESH_PICTURE_MS.
  ULONGLONG FreshPictureMs();

 protected:
  // The millisecond clock of the burst and stale rules (GetTickCount).
  virtual ULONGLONG Tick();
  // The live-port client and decoder of one streaming thread or one GetImage.
  virtual CLiveStream* NewLiveStream();
  virtual CDecoder* NewDecoder();
  // Called by UnregisterSession with the consumer lock held, right after the consumer left
  // the list: a seam for tests of the lock order; does nothing here.
  virtual void ConsumerRemoved(CRemoteSessionBase*) {}

 private:
  // On the streaming thread: the picture just decoded becomes the newest (null forgets it).
  void KeepLatestPicture(CMemBuf* picture);
  bool PictureDemand();

  CMutexrRecursive m_consumerLock;
  CMutexrRecursive m_threadLock;
  CVThread* m_pThread = nullptr;
  HANDLE m_hStreamStop = nullptr;  // the running thread's stop event
  CHTTPDaemon* m_pDaemon = nullptr;
  std::atomic<LONGLONG> m_nAllFrames{0};
  std::atomic<LONGLONG> m_nPictures{0};
  LONGLONG m_nChannel;
  long m_nTimeOut = LIVE_PORT_TIMEOUT;
  ULONGLONG m_dwStopTimer = 0;
  ULONGLONG m_dwLastRegistration = 0;
  int m_bBurst = 0;
  bool m_bRegisteredBefore = false;
  CPtrList m_consumers;
  std::atomic<int> m_nConsumers{0};
  std::atomic<int> m_nSubStream{0};
  std::atomic<int> m_eMediaType{0};
  std::atomic<float> m_fFrameRate{0};
  std::atomic<unsigned int> m_dwForwardAddress{0};
  std::atomic<unsigned short> m_wForwardPort{0};
  CMutexrRecursive m_pictureLock;
  CMemBuf* m_pLatest = nullptr;
  ULONGLONG m_dwLatestTick = 0;
  ULONGLONG m_dwFrameInterval = 0;  // between the last two pictures kept; 0 = not known
  std::atomic<ULONGLONG> m_dwPictureDemand{0};  // tick of the last single-picture request; 0 = none
};
