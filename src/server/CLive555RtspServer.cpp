/*
 * Records one RTSP server's instance number when Start runs, and returns 0. The destructor logs
 * the stop only when Start has set a non-negative instance, so a server that never started logs
 * nothing.
 */
#include "server/CLive555RtspServer.h"

#include "compat/Logger.h"

CLive555RtspServer::CLive555RtspServer() {}

CLive555RtspServer::~CLive555RtspServer() {
  if (m_instance >= 0) LogOutputLevel(6, __FILE__, __LINE__, __func__, "RTSP server %d stopped", m_instance);
}

int CLive555RtspServer::Start(CLiveVideoStreamManager*, CLiveVideoStreamManager*, int instance) {
  m_instance = instance;
  return 0;
}
