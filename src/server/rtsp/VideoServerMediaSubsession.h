// The media factory of one camera stream (main or sub-stream), mounted at each of the
// stream's names ("ch1" and "ch1?stream=1", or "ch1?stream=2"): every client of the stream,
// whatever name, port or tunnel it came by, shares one media, made of a VideoServerSource
// feeding an appsrc, the parser and the RTP payloader of the camera's codec (H.264 or H.265),
// so that each frame is parsed and packetised once for all. The stream's CRemoteSessionRTSP
// lives as long as the factory and outlives its medias.
//
// A media that its last client has left is being taken down for a while (its pipeline
// stopped, its source detached from the camera); GStreamer would answer a client that finds it
// then "503 Service Unavailable". So a media that starts being taken down leaves the share at
// once: the next client gets a new media (the shared media's key carries a generation that the
// leaving media moves on). And a media a client has found is held for it until it has prepared
// it, so that the last of the others leaving just then cannot take it down under it.
#pragma once

#include <atomic>
#include <memory>

#include <gst/rtsp-server/rtsp-media-factory.h>

class CRemoteSessionRTSP;
class CRtspClientCounts;

struct VideoServerMediaSubsession {
  GstRTSPMediaFactory parent;
  std::shared_ptr<CRemoteSessionRTSP>* m_pSession;
  std::shared_ptr<CRtspClientCounts>* m_pCounts;
  // The shared media's generation; its medias hold it too (they may outlive the factory).
  std::shared_ptr<std::atomic<unsigned>>* m_pGeneration;
  GWeakRef m_current;  // the latest media made
  gchar* m_pszStreamName;

  // A new factory (one reference, for the caller) for the stream's session; its medias take
  // their RTP server ports from the pool.
  static GstRTSPMediaFactory* createNew(std::shared_ptr<CRemoteSessionRTSP> session,
                                        std::shared_ptr<CRtspClientCounts> counts, const char* streamName,
                                        GstRTSPAddressPool* ports);
  // A client's PLAY of a media of such a factory has been answered (on the client's thread).
  static void ClientPlays(GstRTSPMedia* media);
};
