// The stream server's entry point.
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

#include "common/settings/VFSRegistrySettings.h"
#include "compat/threads/Events.h"
#include "compat/files/VFSReadKestrelFrame.h"
#include "recorder/media/MPEGUtil.h"
#include "server/service/CSVCStreamServer.h"
#include "server/service/StopSignals.h"

int main(int argc, char** argv) {
  // One allocator arena per core rather than eight: every connection has a thread of its
  // own, and each arena keeps what its threads freed.
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  mallopt(M_ARENA_MAX, static_cast<int>(cores > 2 ? cores : 2));
  // Log lines must reach the console or the journal's capture as they are written.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  CSVCStreamServer service;
  if (isReportVersion(argc, argv)) return 0;
  // The VFS layer's settings and frame cropping come from the layers above it.
  SetVFSSettingsReader(&ReadVFSRegistrySettings);
  SetVFSFrameEditor(&MPEGEditFrame);
  StopSignals signals(service);
  EnableGlobalEvents();
  service.Run(argc, argv);
  // Delivery ends before the events it would set are closed with the service.
  DisableGlobalEvents();
  return 0;
}
