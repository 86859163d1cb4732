// One RTSP server instance: instance i serves RTSP on port 554 + i and RTSP over HTTP on the
// first of 80 + i, 8000 + i and 8080 + i that it can listen on, on its own thread, main
// context and loop. Every camera n (1..32) has three stream names: "chN" and "chN?stream=1"
// (the main stream) and "chN?stream=2" (the sub-stream when the camera's is enabled, else the
// main stream); any other name is answered 404.
//
// The listening addresses are redirectable ("RTSP" for the base, "RTSPTUNNEL1".."RTSPTUNNEL3"
// for the three tunnel bases), so that tests run without privileged ports.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "server/rtsp/CRTSPParameters.h"

class CLiveVideoStreamManager;
class CVThread;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

class CLive555RtspServer {
 public:
  static constexpr int kChannels = 32;
  // How long a stop waits for the clients' media to be torn down.
  static constexpr unsigned int kStopWaitMs = 10000;

  CLive555RtspServer();
  ~CLive555RtspServer();
  CLive555RtspServer(const CLive555RtspServer&) = delete;
  CLive555RtspServer& operator=(const CLive555RtspServer&) = delete;

  // Starts the instance's thread and returns 1 once it listens (or has given up: a failed
  // instance ends its own thread only).
  int Start(CLiveVideoStreamManager* mainStreams, CLiveVideoStreamManager* subStreams, int instance);
  // Closes every client, waits until their media are torn down, then ends the thread.
  void Stop();

  // The ports in use; 0 when none.
  int GetRtspPort() const { return m_nRtspPort; }
  int GetTunnelPort() const { return m_nTunnelPort; }

  // Told by every client stream source of its life.
  void SourceCreated();
  void SourceDestroyed();
  int GetSourceCount();

 private:
  static unsigned int StartRTSPServerThread(void* self);
  unsigned int RunRTSPServerThread();
  // Empties the instance: no more connections, every client closed, every media gone.
  void CloseClients(void* rtspServer, void* tunnelServer, void* pool);

  CLiveVideoStreamManager* m_pMainManager = nullptr;
  CLiveVideoStreamManager* m_pSubManager = nullptr;
  int m_nInstance = -1;
  char m_watchVariable = 0;
  std::unique_ptr<CVThread> m_pThread;
  std::vector<std::unique_ptr<CRTSPParameters>> m_parameters;
  GMainContext* m_pContext = nullptr;
  GMainLoop* m_pLoop = nullptr;
  int m_nRtspPort = 0;
  int m_nTunnelPort = 0;

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_bReady = false;  // the thread has set up (or given up)
  int m_nSources = 0;
};
