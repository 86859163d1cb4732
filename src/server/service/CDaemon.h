// Holder of the HTTP(S) daemon, through which the service starts and stops it.
#pragma once

class CHTTPDaemon;
class CLiveVideoStreamManager;

class CDaemon {
 public:
  CDaemon();
  ~CDaemon();
  CDaemon(const CDaemon&) = delete;
  CDaemon& operator=(const CDaemon&) = delete;

  // Builds the daemon and starts listening on the HTTP port, unless that port is disabled or
  // "HTTPExternal" is 0. 1 when it listens.
  int Start(CLiveVideoStreamManager* mainStreams, CLiveVideoStreamManager* subStreams);
  // Deletes the daemon (sessions and threads with it).
  void Stop();
  CHTTPDaemon* GetHTTPDaemon() { return m_pDaemon; }

 private:
  CHTTPDaemon* m_pDaemon = nullptr;
};
