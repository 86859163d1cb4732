// The GStreamer RTSP server objects as this server needs them:
//  - mount points whose paths keep the URL's query ("ch1?stream=2" is a stream of its own);
//  - clients that find their media by such a path also where the Content-Base left a "/"
//    after the query, that name the session in the SDP, and whose sessions time out after
//    65 s without activity (no extra grace);
//  - servers that make such clients.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

// Seconds without client activity after which a session is reclaimed.
constexpr guint kRtspSessionTimeoutSeconds = 65;
// The SDP session name of every stream.
constexpr const char* kRtspSessionName = "Session streamed by \"ORVEX RTSP Server\"";

GstRTSPMountPoints* OrvexRtspMountPointsNew();
GstRTSPServer* OrvexRtspServerNew();
// Names the media's SDP information line (the stream name) for the client's SDP.
void OrvexRtspSetStreamName(GstRTSPMedia* media, const char* name);
