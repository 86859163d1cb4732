// The tunnel client: keeps the recorder's control connection to the relay ("LOGI", then
// heartbeats and "CONT" session requests), opening one relay session per request and
// reconnecting 3000 ms after any failure.
#pragma once

#include <atomic>

#include "cloud/CNATDVRSessions.h"
#include "compat/strings/CString.h"
#include "compat/threads/CVThread.h"
#include "compat/system/Win32Types.h"

class CSimpleSocket;

class CNATTraversalDVR {
 public:
  static constexpr unsigned int RECONNECT_DELAY = 3000;
  static constexpr unsigned int LOGON_WAIT = 30000;
  static constexpr unsigned int DEFAULT_INTERVAL = 10000;

  CNATTraversalDVR();
  virtual ~CNATTraversalDVR();
  CNATTraversalDVR(const CNATTraversalDVR&) = delete;
  CNATTraversalDVR& operator=(const CNATTraversalDVR&) = delete;

  void Alias(const char* alias) { m_strAlias = alias ? alias : ""; }
  CString GetSerial() { return m_strSerial; }
  int IsConnected() { return m_bConnected; }

  int StartStop(int start, int wait);
  virtual void UpdateRelayServer();
  CSimpleSocket* ConnectToServer(int login);
  int CheckDynPortAvailable();

  CNATDVRSessions& Sessions() { return m_sessions; }
  unsigned int GetInterval() const { return m_nInterval; }
  HANDLE GetStopEvent() const { return m_hStopEvent; }

 protected:
  static unsigned int ListenThread(void* self);
  void RunListenThread();
  void StopThread();
  // Waits the reconnect delay on the stop event: true when stopping.
  bool WaitBeforeRetry();

  CString m_strSerial;
  CString m_strAlias;
  // Read by the owner while the listen thread writes them.
  std::atomic<int> m_bConnected;
  std::atomic<unsigned int> m_nInterval;
  CString m_strRelayAddress;
  unsigned short m_nRelayPort;
  HANDLE m_hStopEvent;
  HANDLE m_hConnectedEvent;
  CVThread* m_pThread;
  CNATDVRSessions m_sessions;
  int m_bDynamicPort;
};
