// The consumer interface of live frames, shared by the HTTP, RTSP and RTMP sessions.
//
// A camera's live stream calls UpdateFrame on its own streaming thread, once per frame and
// consumer, handing over a new reference to the frame's CMemBuf that the consumer releases
// (CMemBuf::DestroyInstance). It must return quickly.
#pragma once

class CMemBuf;
class CDateTime;

class CRemoteSessionBase {
 public:
  explicit CRemoteSessionBase(long /*id*/) {}
  virtual ~CRemoteSessionBase() = default;
  CRemoteSessionBase(const CRemoteSessionBase&) = delete;
  CRemoteSessionBase& operator=(const CRemoteSessionBase&) = delete;

  // The base keeps nothing; it still owns the reference it was given and must drop it.
  virtual void UpdateFrame(CMemBuf* frame, CDateTime* time, int decoded, int key);

  // 1: the consumer takes coded frames as the live port delivers them (RTSP sessions).
  int m_bRawFrame = 0;
  // 1: the consumer takes raw frames whatever the raw flag says (RTMP push sessions).
  int m_bRawFrameAlways = 0;
};
