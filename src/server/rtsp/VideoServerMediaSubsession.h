// The media factory of one camera stream (main or sub-stream), mounted at each of the
// stream's names ("ch1" and "ch1?stream=1", or "ch1?stream=2"): every client of the stream,
// whatever name, port or tunnel it came by, shares one media, made of a VideoServerSource
// feeding an appsrc, the parser and the RTP payloader of the camera's codec (H.264 or H.265),
// so that each frame is parsed and packetised once for all. The stream's CRemoteSessionRTSP
// lives as long as the factory and outlives its medias.
#pragma once

#include <memory>

#include <gst/rtsp-server/rtsp-media-factory.h>

class CLive555RtspServer;
class CRemoteSessionRTSP;

struct VideoServerMediaSubsession {
  GstRTSPMediaFactory parent;
  std::shared_ptr<CRemoteSessionRTSP>* m_pSession;
  CLive555RtspServer* m_pServer;
  gchar* m_pszStreamName;

  // A new factory (one reference, for the caller) for the stream's session; its medias take
  // their RTP server ports from the pool.
  static GstRTSPMediaFactory* createNew(std::shared_ptr<CRemoteSessionRTSP> session, CLive555RtspServer* server,
                                        const char* streamName, GstRTSPAddressPool* ports);
  // A client's PLAY of a media of such a factory has been answered (on the client's thread).
  static void ClientPlays(GstRTSPMedia* media);
};
