// The source of one shared RTSP media: the appsrc at the head of its pipeline, fed by the
// camera stream's CRemoteSessionRTSP. Each access unit goes in as one buffer that wraps the
// frame's own bytes (no copy) and lets go of them when GStreamer is done. When the media falls
// behind (its queue is full) pushes are refused until it asks for data again, and the session
// resumes at a key frame. Each buffer is stamped with the time its frame reached the server,
// put on a grid of the camera's pace (CFrameTimeGrid).
//
// Made on an RTSP client's thread when the media is built; pushed to from the session's
// threads; its need-data and enough-data callbacks run on the media's streaming thread and
// only touch the atomics (and Prime the session). Detach (the media is unprepared) and the
// destructor (the media's pipeline is gone) run on GStreamer's threads.
#pragma once

#include <atomic>
#include <memory>

#include "server/rtsp/CFrameTimeGrid.h"
#include "server/rtsp/IRtspFrameSink.h"

typedef struct _GstAppSrc GstAppSrc;
class CRemoteSessionRTSP;
class CRtspClientCounts;

class VideoServerSource : public IRtspFrameSink {
 public:
  // The queue of the appsrc, beyond which the media counts as backlogged.
  static constexpr unsigned long long kMaxQueuedBytes = 512 * 1024;
  // How long the first media of a camera whose codec was never seen waits for its first key
  // frame, so that the client is offered the camera's own codec.
  static constexpr unsigned int kStreamTypeWaitMs = 3000;

  // Takes a reference to the appsrc and attaches itself to the session; counts itself in the
  // server's counts until detached (the server's stop waits for that).
  VideoServerSource(GstAppSrc* appsrc, std::shared_ptr<CRemoteSessionRTSP> session,
                    std::shared_ptr<CRtspClientCounts> counts);
  ~VideoServerSource() override;
  VideoServerSource(const VideoServerSource&) = delete;
  VideoServerSource& operator=(const VideoServerSource&) = delete;

  // Nothing more is pushed; the session leaves the camera when no other media has it. Once.
  void Detach();
  // A client starts playing the media, which may be running for others already: a re-encoded
  // stream sends a key frame next.
  void ClientPlays();
  // Deletes the source handed to GStreamer (its destroy notification).
  static void Destroy(void* source);

  bool PushFrame(CMemBuf* holder, const unsigned char* data, unsigned int size, int key, long long arrivedNs) override;
  bool IsBacklogged() override { return m_bBacklogged; }

 private:
  static void OnNeedData(GstAppSrc* appsrc, unsigned int length, void* self);
  static void OnEnoughData(GstAppSrc* appsrc, void* self);

  GstAppSrc* m_pAppSrc;
  std::shared_ptr<CRemoteSessionRTSP> m_pSession;
  std::shared_ptr<CRtspClientCounts> m_pCounts;
  std::atomic<bool> m_bBacklogged{false};
  std::atomic<bool> m_bDetached{false};
  // Under the session's lock, as every push.
  CFrameTimeGrid m_grid;
};
