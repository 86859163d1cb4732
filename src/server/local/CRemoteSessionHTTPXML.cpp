// The server XML of the HTTP session.
#include "server/http/CRemoteSessionHTTP.h"
#include "server/http/ConvertParam.h"
#include "server/service/ProductVersion.h"
#include "server/local/ServerXml.h"

int CRemoteSessionHTTP::SendXMLResponse() {
  ServerXmlRequest request;
  request.cameraRights = m_nRights;
  // The session's int channel test becomes the bool the request expects.
  request.isChannelRunning = [this](long c) { return IsChannelRunning(c) != 0; };
  request.permissions = m_permissions;
  request.checkpos = m_request.GetParamLong("checkpos=", 0, 0, PARAM_SEARCH_LIMIT);
  // The document is built from the versions and the session's rights and permissions, then sent as
  // a 200 reply.
  std::string text = CreateServerXml({GetStreamServerVersion(), GetORVEXVersion()}, request);
  return SendHTML("200 OK", text.c_str(), 0);
}
