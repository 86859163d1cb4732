#include "server/service/CSVCStreamServer.h"

#include <cstdio>
#include <cstring>

#include "cloud/CNATConnect.h"
#include "cloud/COrvexConnectDVR.h"
#include "common/system/CVersion.h"
#include "compat/threads/Events.h"
#include "compat/system/Logger.h"
#include "compat/threads/Waits.h"
#include "server/service/CDaemon.h"
#include "server/service/ProductVersion.h"
#include "server/live/CLiveFeedSource.h"
#include "server/rtsp/CLive555RtspServer.h"
#include "server/live/CLiveVideoStreamManager.h"

namespace {
constexpr int kRtspInstances = 8;
}

CSVCStreamServer::CSVCStreamServer() : CNTService("ORVEX Stream Server Service", "ORVEX Stream Server Service", 1, 1) {
  m_lpDependencies = "MSSQL$ORVEX";
  m_hStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

CSVCStreamServer::~CSVCStreamServer() { CloseHandle(m_hStop); }

int CSVCStreamServer::Stop() { return SetEvent(m_hStop); }

int CSVCStreamServer::Run(int, char**) {
  ChangeAction(SC_ACTION_RESTART, SC_ACTION_RESTART, SC_ACTION_RESTART);

  // Locals are destroyed in reverse order of construction: the RTSP servers from the last
  // instance down, then the cloud client, the daemon (with its RTMP pushes), the sub-stream
  // and the main-stream managers, and last the feed source the RTSP and RTMP sessions reach
  // the streams through. The same order holds when a constructor or Start throws.
  CLiveFeedSource feeds;
  CLiveVideoStreamManager mainStreams(0);
  CLiveVideoStreamManager subStreams(1);
  CDaemon daemon;
  CNATConnect cloud;
  ReportStatus(2, 3000);

  daemon.Start(&mainStreams, &subStreams);
  COrvexConnectDVR::SetVersionSource([] { return GetORVEXVersion(); });  // the cloud layer cannot ask it itself
  cloud.Start();
  CLive555RtspServer rtsp[kRtspInstances];
  for (int i = 0; i < kRtspInstances; ++i) rtsp[i].Start(&mainStreams, &subStreams, i);

  ReportStatus(4, 3000);
  LogOutputLevel(6, __FILE__, __LINE__, __func__, "ORVEX Stream Server Service running, version %s", ORVEX_OWN_VERSION);
  WaitForSingleObject(m_hStop, INFINITE);

  ReportStatus(3, 120000);
  LogOutputLevel(6, __FILE__, __LINE__, __func__, "ORVEX Stream Server Service stopping");
  return 0;
}

int isReportVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && strcmp(argv[i], "--version") == 0) {
      printf("version=%s +++\n", ORVEX_OWN_VERSION);
      return 1;
    }
  }
  return 0;
}
