// One RTSP server instance: instance i serves RTSP on port 554 + i and RTSP over HTTP on the
// first of 80 + i, 8000 + i and 8080 + i that it can listen on, on its own thread, main
// context and loop. Every camera n (1..32) has three stream names: "chN" and "chN?stream=1"
// (the main stream) and "chN?stream=2" (the sub-stream when the camera's is enabled, else the
// main stream); any other name is answered 404.
//
// Each camera stream has one media shared by all its clients. RTP goes out from server ports
// of one process-wide pool from 6970 up; the clients' requests are served by a bounded pool of
// threads; connections beyond the cap are closed as soon as they are accepted.
//
// The listening addresses are redirectable ("RTSP" for the base, "RTSPTUNNEL1".."RTSPTUNNEL3"
// for the three tunnel bases), so that tests run without privileged ports.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "server/rtsp/CRTSPParameters.h"
#include "server/rtsp/CRemoteSessionRTSP.h"
#include "server/rtsp/CRtspClientCounts.h"

class CLiveVideoStreamManager;
class CVThread;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

class CLive555RtspServer {
 public:
  static constexpr int kChannels = 32;
  // How long a stop waits for the clients' media to be torn down.
  static constexpr unsigned int kStopWaitMs = 10000;
  // RTSP connections an instance takes at once (the tunnel's included).
  static constexpr int kMaxConnections = 256;
  // Threads that serve the clients' requests of an instance.
  static constexpr int kMaxThreads = 4;
  // Connections the listening socket holds before they are accepted: a wall of monitors
  // connects at once.
  static constexpr int kListenBacklog = 256;
  // The RTP server ports: even ports from 6970 up, RTCP on the next.
  static constexpr unsigned short kFirstRtpPort = 6970, kLastRtpPort = 9969;
  // How often the camera streams are looked after (see CRemoteSessionRTSP::Tick).
  static constexpr unsigned int kTickMs = 500;

  CLive555RtspServer();
  ~CLive555RtspServer();
  CLive555RtspServer(const CLive555RtspServer&) = delete;
  CLive555RtspServer& operator=(const CLive555RtspServer&) = delete;

  // Starts the instance's thread and returns 1 once it listens (or has given up: a failed
  // instance ends its own thread only).
  int Start(CLiveVideoStreamManager* mainStreams, CLiveVideoStreamManager* subStreams, int instance);
  // Closes every client, waits until their media are torn down (at most the stop's wait),
  // then ends the thread and lets the camera streams' consumers go. Whatever of a client is
  // still left then (one that never reads) reaches neither this server nor the camera
  // streams once Stop has returned.
  void Stop();
  // The stop's wait, before Start (tests).
  void SetStopWaitMs(unsigned int ms) { m_nStopWaitMs = ms; }
  // The cap on connections, before Start (tests).
  void SetMaxConnections(int n) { m_nMaxConnections = n; }
  int GetConnectionCount();

  // The ports in use; 0 when none.
  int GetRtspPort() const { return m_nRtspPort; }
  int GetTunnelPort() const { return m_nTunnelPort; }

  // The media sources alive (each media's source counts itself).
  int GetSourceCount();

 private:
  static unsigned int StartRTSPServerThread(void* self);
  unsigned int RunRTSPServerThread();
  // Empties the instance: no more connections, every client closed, every media gone.
  void CloseClients(void* rtspServer, void* tunnelServer, void* pool);
  // Counts a new connection and closes it at once when it is over the cap.
  static void OnClientConnected(void* server, void* client, void* self);
  static int TickStreams(void* self);

  CLiveVideoStreamManager* m_pMainManager = nullptr;
  CLiveVideoStreamManager* m_pSubManager = nullptr;
  int m_nInstance = -1;
  char m_watchVariable = 0;
  std::unique_ptr<CVThread> m_pThread;
  std::vector<std::unique_ptr<CRTSPParameters>> m_parameters;
  // Two per camera (main, sub-stream); touched by the instance's thread only, and by the
  // factories' medias through their own references.
  std::vector<std::shared_ptr<CRemoteSessionRTSP>> m_sessions;
  GMainContext* m_pContext = nullptr;
  GMainLoop* m_pLoop = nullptr;
  // The tick of the camera streams, armed while a media source lives; under m_lock.
  GSource* m_pTicks = nullptr;
  int m_nRtspPort = 0;
  int m_nTunnelPort = 0;

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_bReady = false;  // the thread has set up (or given up)
  int m_nMaxConnections = kMaxConnections;
  unsigned int m_nStopWaitMs = kStopWaitMs;
  // Shared with the medias' sources and the clients' signals, which may outlive the server.
  std::shared_ptr<CRtspClientCounts> m_pCounts = std::make_shared<CRtspClientCounts>();
};
