#include "server/service/CDaemon.h"

#include <cstdlib>
#include <string>

#include "common/settings/CDvrRegistry.h"
#include "common/settings/CDvrSettings.h"
#include "compat/system/Logger.h"
#include "compat/system/Redirect.h"
#include "server/http/CHTTPDaemon.h"
#include "server/http/CRemoteSessionHTTP.h"
#include "server/playback/CHTTPPlaybackManager.h"

namespace {

// The HTTP port from the settings, unless ORVEX_ENDPOINT_HTTP ("host:port") moves it.
unsigned short HTTPPort(unsigned int configured) {
  std::string fallback = "0.0.0.0:" + std::to_string(configured);
  std::string endpoint = RedirectEndpoint("HTTP", fallback.c_str());
  size_t colon = endpoint.rfind(':');
  long port = colon == std::string::npos ? -1 : strtol(endpoint.c_str() + colon + 1, nullptr, 10);
  return static_cast<unsigned short>(port >= 0 && port <= 65535 ? port : configured);
}

}  // namespace

CDaemon::CDaemon() {}

CDaemon::~CDaemon() {
  Stop();
  LogOutputLevel(6, __FILE__, __LINE__, __func__, "HTTP daemon stopped");
}

int CDaemon::Start(CLiveVideoStreamManager* mainStreams, CLiveVideoStreamManager* subStreams) {
  CDvrRegistry ports(CDvrSettings::NODE_IP_PORTS);
  CDvrRegistry root(CDvrSettings::NODE_ROOT);
  CDvrSettings settings;
  if (!settings.IsIPPortHTTPEnabled()) return 0;
  if (ports.ReadIntValue("HTTPExternal", 1) == 0) return 0;
  Stop();
  m_pDaemon = new CHTTPDaemon(IP_DAEMON_HTTP, mainStreams, subStreams);
  m_pDaemon->MaxConnections(static_cast<long>(root.ReadIntValue("MaxClients", CHTTPDaemon::DEFAULT_MAX_CLIENTS)));
  m_pDaemon->LocalPort(HTTPPort(settings.GetIPPortHTTP()));
  m_pDaemon->Listening(1);
  return m_pDaemon->Listening();
}

void CDaemon::Stop() {
  delete m_pDaemon;
  m_pDaemon = nullptr;
  // No request is left to use the playback table: its sweeper ends with the server, not
  // among the static destructors at exit.
  CRemoteSessionHTTP::c_oHTTPPlayback.StopSweeper();
}
