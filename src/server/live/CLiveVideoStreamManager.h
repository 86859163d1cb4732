// The live streams of all 32 cameras for one stream type (0 main streams, 1 sub-streams), and
// which of them may be offered: a monitor thread asks the recorder's diagnostic service every
// 5 s which channels are recording, and ends streams whose last consumer left more than 10 s
// ago.
//
// Lock order: the manager's lock, then a stream's own locks (CLiveVideoStream.h).
#pragma once

#include "compat/threads/CMutexrRecursive.h"
#include "compat/system/Win32Types.h"

class CHTTPDaemon;
class CLiveVideoStream;
class CVThread;

class CLiveVideoStreamManager {
 public:
  static constexpr int MAX_CHANNELS = 32;
  static constexpr DWORD MONITOR_PERIOD_MS = 5000;
  static constexpr unsigned int CHECK_SERVER_TIMEOUT_MS = 10000;

  explicit CLiveVideoStreamManager(int streamType);
  ~CLiveVideoStreamManager();
  CLiveVideoStreamManager(const CLiveVideoStreamManager&) = delete;
  CLiveVideoStreamManager& operator=(const CLiveVideoStreamManager&) = delete;

  // Builds the streams (when the live port is enabled) and starts the monitor.
  void Initialize();
  void Uninitialize();
  // Given to every stream (not owned); null detaches.
  void SetDaemon(CHTTPDaemon* daemon);
  // The stream of a 0-based channel while the recorder reports it recording; null otherwise.
  // Not owned by the caller.
  CLiveVideoStream* GetLiveFeed(long channel);
  void SetDVRStatus(int status, int* flags);
  // One "CheckServer" poll of the diagnostic service; a stop event, when given, cuts it short
  // (the monitor's, so that a silent service never holds up the manager's end).
  void CheckDVRStatus(void* stop = nullptr);
  void StopStaleStreams();
  unsigned int RunMonitorThread();
  static unsigned int StartMonitorThread(void* self);

  int GetStreamType() const { return m_nStreamType; }
  int GetStatus();

 private:
  CLiveVideoStream* m_pStreams[MAX_CHANNELS];
  int m_nFlags[MAX_CHANNELS];
  int m_nStatus;
  CVThread* m_pMonitor = nullptr;
  CMutexrRecursive m_lock;
  int m_nStreamType;
};
