// The media factory of one RTSP stream name ("ch1", "ch1?stream=1", "ch1?stream=2"): every
// client gets its own media (nothing shared), made of a VideoServerSource feeding an appsrc,
// the parser and the RTP payloader of the camera's codec (H.264 or H.265).
#pragma once

#include <gst/rtsp-server/rtsp-media-factory.h>

class CLive555RtspServer;
class CRTSPParameters;

struct VideoServerMediaSubsession {
  GstRTSPMediaFactory parent;
  CRTSPParameters* m_pParams;
  CLive555RtspServer* m_pServer;
  gchar* m_pszStreamName;

  // A new factory (one reference, for the mount points) for the parameters, which outlive it.
  static GstRTSPMediaFactory* createNew(CRTSPParameters* params, CLive555RtspServer* server, const char* streamName);
};
