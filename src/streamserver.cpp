// The stream server's entry point.
#include <cstdio>

#include "compat/Events.h"
#include "server/CSVCStreamServer.h"
#include "server/StopSignals.h"

int main(int argc, char** argv) {
  // Log lines must reach the console or the journal's capture as they are written.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  CSVCStreamServer service;
  if (isReportVersion(argc, argv)) return 0;
  StopSignals signals(service);
  EnableGlobalEvents();
  service.Run(argc, argv);
  // Delivery ends before the events it would set are closed with the service.
  DisableGlobalEvents();
  return 0;
}
