// The source of one RTSP client's stream: owns the client's CRemoteSessionRTSP (started when
// made, stopped when deleted) and feeds the media's appsrc from it on demand.
#pragma once

#include <atomic>

#include "server/rtsp/CRTSPParameters.h"

typedef struct _GstAppSrc GstAppSrc;
class CLive555RtspServer;
class CRemoteSessionRTSP;

class VideoServerSource {
 public:
  // At most this many bytes go into one buffer; larger frames go in parts.
  static constexpr unsigned int kMaxFrameSize = 1u << 20;
  // How long the first answer of the codec waits for the camera's first key frame, so that a
  // client is offered the camera's own codec and starts with a picture of it.
  static constexpr unsigned int kStreamTypeWaitMs = 3000;

  // The server is told of the source's life (its stop waits until every source has gone).
  static VideoServerSource* createNew(CRTSPParameters* params, CLive555RtspServer* server);
  virtual ~VideoServerSource();
  VideoServerSource(const VideoServerSource&) = delete;
  VideoServerSource& operator=(const VideoServerSource&) = delete;

  int GetStreamType();
  // Pushes the session's next bytes into the appsrc (waiting for them if need be).
  void deliverFrame(GstAppSrc* appsrc);
  unsigned int maxFrameSize() const { return kMaxFrameSize; }

 private:
  VideoServerSource(CRTSPParameters* params, CLive555RtspServer* server);

  CRTSPParameters* m_pParams;
  CLive555RtspServer* m_pServer;
  CRemoteSessionRTSP* m_pSession;
  static std::atomic<long> c_nReferenceCount;
};
