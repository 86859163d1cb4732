// One RTSP server instance; instance i serves RTSP port 554 + i.
#pragma once

class CLiveVideoStreamManager;

class CLive555RtspServer {
 public:
  CLive555RtspServer();
  ~CLive555RtspServer();
  CLive555RtspServer(const CLive555RtspServer&) = delete;
  CLive555RtspServer& operator=(const CLive555RtspServer&) = delete;

  int Start(CLiveVideoStreamManager* mainStreams, CLiveVideoStreamManager* subStreams, int instance);

 private:
  int m_instance = -1;
};
