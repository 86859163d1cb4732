// RTMP push commands of the HTTP session: "get /rtmp?url=...&camera=N&action=1|2".
#include "common/util/EscapeHTML.h"
#include "compat/strings/CString.h"
#include "server/http/CHTTPDaemon.h"
#include "server/http/CRemoteSessionHTTP.h"
#include "server/rtmp/RtmpSessionManager.h"

int CRemoteSessionHTTP::ParserRtmpCommand() {
  m_strRtmpUrl.Empty();
  m_strRtmpUrl = GetParam("url=");
  // Read once and range checked before it is narrowed or counted down: a camera out of range
  // becomes -1, which start and stop refuse.
  const long camera = m_request.GetParamLong("camera=", 1, 0, m_request.GetLength());
  m_nChannel = camera >= 1 && camera <= RtmpSessionManager::kChannels ? camera - 1 : -1;
  long action = m_request.GetParamLong("action=", 1, 0, m_request.GetLength());
  if (action == 1) return HTTP_RESULT_RTMP_START;
  if (action == 2) return HTTP_RESULT_RTMP_STOP;
  return HTTP_RESULT_NONE;
}

int CRemoteSessionHTTP::RtmpPushResponse(CString& url) {
  CHTTPDaemon* daemon = GetDaemon();
  RtmpSessionManager* pushes = daemon ? daemon->GetRtmpSessionManager() : nullptr;
  if (!pushes || m_nChannel < 0 || m_nChannel >= RtmpSessionManager::kChannels || m_strRtmpUrl.IsEmpty()) return 0;
  CString pushed;
  if (!pushes->StartPush(daemon->GetFeed(m_nChannel), m_strRtmpUrl, m_nChannel, pushed)) return 0;
  // The reply is HTML and the URL's prefix is the client's own text.
  url = EscapeHTML(pushed);
  return 1;
}

int CRemoteSessionHTTP::StopRtmpResponse() {
  CHTTPDaemon* daemon = GetDaemon();
  RtmpSessionManager* pushes = daemon ? daemon->GetRtmpSessionManager() : nullptr;
  if (!pushes || m_nChannel < 0 || m_nChannel >= RtmpSessionManager::kChannels || m_strRtmpUrl.IsEmpty()) return 0;
  return pushes->StopPush(m_strRtmpUrl, m_nChannel);
}
