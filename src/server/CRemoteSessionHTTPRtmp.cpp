// RTMP push commands of the HTTP session. Pushing is not served yet: start and stop fail.
#include "server/CRemoteSessionHTTP.h"

int CRemoteSessionHTTP::ParserRtmpCommand() {
  m_strRtmpUrl = GetParam("url=");
  m_nChannel = m_request.GetParamLong("camera=", 1, 0, m_request.GetLength()) - 1;
  long action = m_request.GetParamLong("action=", 1, 0, m_request.GetLength());
  if (action == 1) return HTTP_RESULT_RTMP_START;
  if (action == 2) return HTTP_RESULT_RTMP_STOP;
  return HTTP_RESULT_NONE;
}

int CRemoteSessionHTTP::RtmpPushResponse(CString&) { return 0; }

int CRemoteSessionHTTP::StopRtmpResponse() { return 0; }
