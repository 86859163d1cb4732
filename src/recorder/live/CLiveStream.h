// One camera's live pictures from the recorder's live port, handed to one consumer as a
// queue of CLiveFrame records.
//
// A streaming thread connects (directly or through a connect hook), optionally
// authenticates, sends an optional forward preamble naming the remote client and the 46-byte
// request, then reads tagged records ("SYNC" frame, "HTBT" heartbeat, "NOSN" no signal,
// "BLNK" blank, "NOST" refused, "STOP") until stopped, reconnecting 5 s after a failure. The
// consumer takes frames with GetFrame and gives them back with DiscardFrame; a parameter
// setter makes the thread reconnect with the new request. Statistics are kept while the
// named event "LiveStreamStatistics" is set.
//
// Locks: the queue lock guards the ready queue, the frame being filled and the valid-frame
// flag; the free-list lock the spare frames; the parameter lock the request parameters; the
// statistics lock the statistics. A setter never waits for the network.
#pragma once

#include <atomic>
#include <mutex>

#include "compat/collections/CList.h"
#include "compat/time/CMMTimers.h"
#include "compat/system/Win32Types.h"
#include "recorder/live/CLiveFrame.h"
#include "recorder/live/CLiveStreamStatistics.h"

class CSimpleSocket;
class CVThread;

enum tagEnumLiveFrameMode : int {
  eLiveFrameModeStream = 0,
  eLiveFrameModeDefault = 1,
  eLiveFrameModeSnapshot = 2,
};

enum EnumReducedResolution : int {
  eReducedResolution0 = 0,
  eReducedResolution1 = 1,
  eReducedResolution2 = 2,
  eReducedResolution3 = 3,
};

typedef int (*LiveConnectHook)(void* context, void* stopEvent, CSimpleSocket* socket, const char* host, long port);

class CLiveStream {
 public:
  static constexpr DWORD RECONNECT_WAIT = 5000;
  static constexpr int FREE_LIST_LIMIT = 30;
  // The largest frame accepted: header and picture.
  static constexpr LONGLONG MAX_FRAME_LENGTH = 30LL * 1024 * 1024 + 40;
  static constexpr int REQUEST_LENGTH = 46;
  static constexpr int AUTHENTICATION_LENGTH = 110;
  static constexpr int PREAMBLE_LENGTH = 14;

  CLiveStream();
  virtual ~CLiveStream();
  CLiveStream(const CLiveStream&) = delete;
  CLiveStream& operator=(const CLiveStream&) = delete;

  // The oldest ready frame, or null when the stop event, one of the extra events (null
  // ones are ignored) or the time-out of Initialize came first. The caller owns the frame
  // until DiscardFrame. With Recording off and a buffer of 1 ms or more, the frame is paced.
  virtual CLiveFrame* GetFrame(void* extraEvent1, void* extraEvent2);
  // Authentication is on when user or password is given, the preamble when forwardIPv4 or
  // forwardPort is non-zero. cameraWordFlag selects the camera word's form.
  virtual void Initialize(const char* host, long port, long timeout, long camera, const char* user,
                          const char* password, unsigned int forwardIPv4, unsigned short forwardPort,
                          int cameraWordFlag);
  virtual void StartStreaming();
  virtual void StopStreaming();
  // Request parameters: a changed value reconnects (Recording does not).
  virtual void FPS(long fps);
  virtual void TransMB(int on);
  virtual void FrameMode(tagEnumLiveFrameMode mode);
  virtual void SubStream(int on);
  virtual void ReducedResolution(int on);
  virtual void RRQuality(long quality);
  virtual void RRMPEG(int on);
  virtual void RRResolution(EnumReducedResolution resolution);
  virtual void OSDCameraName(int on);
  virtual void OSDTimestamp(int on);
  virtual void Recording(int on);
  virtual void BufferInMillis(long ms);
  virtual long BufferInMillis();
  // Frames dropped as stale; reset to 0 when asked.
  virtual long GetLostFrames(int reset);
  // Back to the free list (30 at most), else freed.
  virtual void DiscardFrame(CLiveFrame* frame);
  // TRUE and the figures while statistics are kept.
  virtual BOOL GetStatistics(tagLiveStatistics* out);
  // hook(context, stop event, socket, host, port) connects instead of the socket; 0 fails.
  virtual void SetConnectCallback(void* context, LiveConnectHook hook);
  virtual void ResetConnection();
  virtual BOOL HasReceivedValidFrame();

  // 0 without a connection, 3 relayed over UDP, 2 through the relay tunnel, 1 plain.
  int GetCurrConnectType();

  // The bytes of the request, the authentication and the preamble as they go out.
  void BuildRequest(unsigned char out[REQUEST_LENGTH]);
  void BuildAuthentication(unsigned char out[AUTHENTICATION_LENGTH]);
  void BuildPreamble(unsigned char out[PREAMBLE_LENGTH]);
  // Reads one record from the socket into the queue as the streaming thread does; the wait
  // before the next read in ms (a failure closes the socket).
  DWORD ReceiveRecord(CSimpleSocket& socket) { return ReceiveData(socket); }

 private:
  static unsigned int StreamingThread(void* self);
  void RunStreaming();
  bool SetupConnection(CSimpleSocket& socket);
  // Reads one record; returns the wait before the next read in ms.
  DWORD ReceiveData(CSimpleSocket& socket);
  void DeliverStatus(int status);
  // Queues the frame being filled and takes a fresh one (queue lock held inside).
  void SetFrame();
  void DropAllButNewest(bool countLost);
  void DropStale();
  void EmptyQueue();
  CLiveFrame* NewFrame();
  void Pace(CLiveFrame* frame);
  bool StopSignalled();
  // Statistics exist only while the named event is set.
  CLiveStreamStatistics* Statistics();
  template <typename T>
  void SetParameter(T& field, T value, bool reconnect = true);

  std::mutex m_queueLock;
  CList<CLiveFrame*, CLiveFrame*> m_queue;
  CLiveFrame* m_pCurrent;
  bool m_bValidFrame;
  std::mutex m_freeLock;
  CList<CLiveFrame*, CLiveFrame*> m_freeList;

  // Connection parameters.
  char* m_pszHost;
  long m_nPort;
  long m_nTimeOut;
  long m_nCamera;
  char m_szUser[40];
  char m_szPassword[40];
  unsigned int m_dwForwardIPv4;
  unsigned short m_wForwardPort;
  int m_nCameraWordFlag;
  bool m_bAuthenticate;
  bool m_bForward;

  // Request parameters.
  std::mutex m_paramLock;
  long m_nFPS;
  int m_bTransMB;
  tagEnumLiveFrameMode m_eFrameMode;
  int m_bRecording;
  int m_bSubStream;
  int m_bReducedResolution;
  long m_nRRQuality;
  int m_bRRMPEG;
  EnumReducedResolution m_eRRResolution;
  int m_bOSDCameraName;
  int m_bOSDTimestamp;
  long m_nBufferInMillis;

  std::atomic<long> m_nLostFrames;

  // Pacing (consumer side; the last tick is cleared on reconnect).
  LONGLONG m_nClockOffset;
  bool m_bClockOffsetSet;
  std::atomic<DWORD> m_dwLastFrameTick;
  bool m_bStarted;
  CMMTimers m_timer;

  HANDLE m_hStop;  // the streaming thread's stop event, shared with the pacing timer
  HANDLE m_hReconnect;
  HANDLE m_hFrameReady;
  HANDLE m_hStatisticsEvent;
  std::mutex m_statisticsLock;
  CLiveStreamStatistics* m_pStatistics;

  void* m_pHookContext;
  LiveConnectHook m_pHook;
  CVThread* m_pThread;
  // How the streaming thread's socket is connected, as it last saw it.
  std::atomic<int> m_nConnectType;
};
