// One playback session of an HTTP client: the footage spans found for one camera and time
// range, numbered 0..total-1 as one sequence of frames, the recording file and index that
// hold the current frame, and that frame delivered decoded (a planar 4:2:0 picture) or as the
// stored coded frame, paced by the recorded times when playing.
//
// Sessions are shared-owned: the manager's table holds one owner and every request that uses
// a session holds another, so a session dropped from the table (evicted, swept or stopped)
// lives on until the last request using it has finished.
//
// The state lock serialises every operation below; the command lock is taken by the image
// commands around a whole command. Step, play and total are read and written without the
// state lock by the manager's accessors, so that a second connection can steer a stream
// that is sleeping between frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "compat/time/CDateTime.h"
#include "compat/time/CMMTimers.h"
#include "compat/threads/CMutexrRecursive.h"
#include "compat/strings/CString.h"
#include "recorder/recordings/CDvrFileIndex.h"
#include "recorder/recordings/CDvrFootageBuilder.h"
#include "recorder/recordings/CDvrFrame.h"
#include "recorder/recordings/CFrameLoader.h"

class CDecoder;
class CHTTPRequest;
class CHTTPResponse;
class CMemBuf;
class CSimpleSocket;
struct VFSHANDLE;

class CHTTPPlaybackSession {
 public:
  static constexpr int64_t NONE = -9999;
  static constexpr long MIN_FRAME_DELAY_MS = 33;
  static constexpr long MAX_FRAME_DELAY_MS = 1000;
  static constexpr unsigned short EVENT_CATEGORY = 37;
  static constexpr int EVENT_LOG_BACKOFF_TIME = 60;

  explicit CHTTPPlaybackSession(long id);
  virtual ~CHTTPPlaybackSession();
  CHTTPPlaybackSession(const CHTTPPlaybackSession&) = delete;
  CHTTPPlaybackSession& operator=(const CHTTPPlaybackSession&) = delete;

  // Count + 1 and last use = now.
  long AddRef();
  // Count - 1; the new count.
  long RemoveRef();
  CDateTime LastUpdateTime();
  // True when the last use lies more than seconds ago (on the millisecond clock Now, so that
  // a change of the wall clock neither sweeps every session nor keeps them all).
  bool IsStaleSession(unsigned int seconds);

  long Id() const { return m_nSessionId; }
  unsigned int TotalFrames() const { return m_nTotalFrames; }
  void SetTotalFrames(unsigned int n) { m_nTotalFrames = n; }
  long Step() const { return m_nStep; }
  void SetStep(long step) { m_nStep = static_cast<int32_t>(step); }
  int IsPlay() const { return m_bPlay; }
  void SetPlayPause(int play) { m_bPlay = play; }
  void SetDisableFpsControl(int disable) { m_bDisableFpsControl = disable; }
  // The 0-based camera whose footage the session plays (-1 before a search), for the
  // per-camera right of later commands.
  long Channel() const { return m_nChannel; }
  void SetChannel(long channel) { m_nChannel = channel; }
  CMutexrRecursive& CommandLock() { return m_commandLock; }

  // Builds the footage list (times as local time unless isUtc); the total frame count.
  unsigned int SearchFootage(long channel, CDateTime from, CDateTime to, int isUtc);
  // The same for a smart search described by the request's parameters.
  unsigned int SearchFootage(CHTTPRequest& request);

  // The sequence frame recorded at (or next after) time; -1 without footage. With a response,
  // "session" and "frame" (1-based) or the error "Can not find frame.".
  long FindFrameFromTime(CDateTime& time, CHTTPResponse* response, int isUtc);
  // Frame (0-based) as a new buffer the caller releases, or null with the reason in the
  // response. raw: the stored coded frame (frame then becomes the frame delivered, a key frame
  // when fast playing); else the decoded picture. info: time and 1-based number of the frame.
  CMemBuf* GetImage(long& frame, CString& info, CHTTPResponse* response, int raw, int keepDecoder);
  void GetMeta(long frame, CHTTPResponse* response);
  int GetKeyFrameInterval(CHTTPResponse* response);
  // The next frame delivered is paced against nothing: a push starts with it at once.
  void ResetPacing();

 protected:
  // The pause between two paced frames (the session's paced timer).
  virtual void PaceSleep(long ms);
  // The clock of the last use (GetTickCount; tests move it on).
  virtual uint64_t Now();
  int CueToFrame(int64_t frame);
  int64_t FindArrayIndex(int64_t frame);
  void UpdateFrameIndex(CDvrFrameIndex* entry, int64_t frame);
  void UpdateFrameInfo(int64_t fileFrame);
  void CheckAndChangeFile(const CString& name, CDvrFrameIndex* entry);
  int OpenVideoFile(const CString& name);
  void CloseVideoFile();
  int DecodeFrame(CHTTPResponse* response);
  CMemBuf* AssembleFrame(CHTTPResponse* response);
  void ResetState();
  void ClearIndexArray();
  static void UTCTimeToLocalTime(CDateTime& time);
  static void Allocate(int size, char** block);
  void IgnoredAssert(const char* function, const char* what);

 private:
  // Size and modification time of a recording and of its index (all 0 for a missing file),
  // as they were when the index was read.
  struct FilesStamp {
    uint64_t recordingSize = 0, recordingTime = 0, indexSize = 0, indexTime = 0;
    bool operator==(const FilesStamp&) const = default;
  };
  FilesStamp StampOf(const CString& name);

  int m_nKeyFrameInterval;
  CMutexrRecursive m_commandLock;
  CDvrFrameIndexArray m_arFootage;
  CFrameLoader m_oLoader;
  CDvrFileIndex m_oIndex;
  CDvrFrame m_oFrame;
  CSimpleSocket* m_pConnection;
  CDecoder* m_pDecoder;
  CMutexrRecursive m_stateLock;
  // Guards the last use time, which the manager reads while an operation holds the state lock.
  CMutexrRecursive m_useLock;
  CDateTime m_oLastUse;
  std::atomic<uint64_t> m_nLastUseTick;
  CDateTime m_oPreviousFrameTime;
  int64_t m_nPreviousFrameIndex = -1;  // footage entry of the previous paced frame; -1 none
  CMMTimers m_oTimer;
  const long m_nSessionId;
  std::atomic<long> m_nRefCount;
  std::atomic<int32_t> m_nStep;
  std::atomic<int32_t> m_bPlay;
  std::atomic<int32_t> m_bDisableFpsControl;
  CString m_sFileName;
  // Recordings of this session whose index was refused (damaged, empty or missing), with
  // their files as they were then: not opened again while those stay the same.
  std::map<std::string, FilesStamp> m_damagedIndexes;
  int64_t m_nCurrentIndex;
  int64_t m_nLastIndex;
  int64_t m_nCurrentFileFrame;
  int64_t m_nLastFileFrame;
  int64_t m_nCurrentFrame;
  int64_t m_nLastFrame;
  VFSHANDLE* m_hFile;
  CString m_sRecordMode;
  CDateTime m_oFrameTime;
  int32_t m_nFrameMillisecond;
  long m_nRecordMode;
  long m_nNextFrameDelay;
  std::atomic<uint32_t> m_nTotalFrames;
  std::atomic<long> m_nChannel;
};
