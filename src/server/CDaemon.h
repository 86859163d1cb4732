// Holder of the HTTP(S) daemon.
#pragma once

class CLiveVideoStreamManager;

class CDaemon {
 public:
  CDaemon();
  ~CDaemon();
  CDaemon(const CDaemon&) = delete;
  CDaemon& operator=(const CDaemon&) = delete;

  // Takes the main and sub-stream managers by pointer; the shown definition ignores both and
  // returns 0.
  int Start(CLiveVideoStreamManager* mainStreams, CLiveVideoStreamManager* subStreams);
};
