// The stream server's service object: owns the stop event and, inside Run, every long-lived
// component of the server.
#pragma once

#include "compat/system/Win32Types.h"
#include "server/service/CNTService.h"

class CSVCStreamServer : public CNTService {
 public:
  CSVCStreamServer();
  ~CSVCStreamServer() override;

  // Builds and starts the components, blocks until the stop event is set, then destroys
  // them in reverse order.
  int Run(int argc, char** argv) override;
  // Sets the stop event; returns the SetEvent result.
  int Stop() override;

 private:
  HANDLE m_hStop;
};

// True (after printing "version=<own version> +++") when any argument after the program
// name is exactly "--version".
int isReportVersion(int argc, char** argv);
