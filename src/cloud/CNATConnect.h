// The cloud-connect supervisor: one thread that registers the recorder with the cloud
// service at start, repeats short and full reports on a per-recorder schedule, forwards
// health reports, reacts to three named events set by the recorder's other programs, and
// starts, stops and restarts the tunnel client.
#pragma once

#include "compat/strings/CString.h"
#include "compat/threads/CVThread.h"
#include "compat/system/Win32Types.h"

class CNATTraversalDVR;

class CNATConnect {
 public:
  static constexpr const char* EVENT_B077 = "Global\\EAC32EAC-36A4-44ea-AEB1-E93FA661B077";
  static constexpr const char* EVENT_B081 = "Global\\EAC32EAC-36A4-44ea-AEB1-E93FA661B081";
  static constexpr const char* EVENT_B082 = "Global\\EAC32EAC-36A4-44ea-AEB1-E93FA661B082";
  static constexpr DWORD DEFAULT_INTERVAL = 2700000;
  static constexpr DWORD DUPLICATE_ALIAS_WAIT = 300000;
  static constexpr DWORD RETRY_WAIT = 60000;
  static constexpr DWORD DAY = 86399999;

  CNATConnect();
  virtual ~CNATConnect();
  CNATConnect(const CNATConnect&) = delete;
  CNATConnect& operator=(const CNATConnect&) = delete;

  int Start();
  void Stop();

  static DWORD HashKey(const char* text);
  // The per-recorder report interval for a MAC text.
  static DWORD ReportInterval(const char* mac);
  // Reports are skipped while "ReportOff" is set with the feature off.
  static int IsReportSkipped();

  // Each returns what the supervisor loop uses; virtual so the loop can be watched.
  virtual int ReportInformation(int full, int skipPortRefresh);
  virtual int ReportHealth(int unused);
  virtual void StartStopNAT(CNATTraversalDVR*& client);
  virtual void UpdateHostedConnectServerList();
  // The wait of one round of the loop.
  virtual DWORD RoundTimeout(int healthOk, DWORD interval);

 protected:
  static unsigned int NATThread(void* self);
  void RunNATThread();
  HANDLE StopEvent();

  CVThread* m_pThread;
};
