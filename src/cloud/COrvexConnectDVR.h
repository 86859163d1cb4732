// The recorder's client of the cloud service. One object per piece of work: it reaches the
// cloud over its endpoints (remembering the last one that answered), keeps the hosted server
// list, chooses the relay for the tunnel, and sends the information, address, alias and
// health reports with their status texts.
//
// Requests are record messages "FarlinkCommand" with a numeric "SubCommand". Settings live
// under "Orvex DVR\Farlink\" (node 294) and "Orvex DVR\IPPorts\" (node 272).
#pragma once

#include <mutex>
#include <vector>

#include "cloud/CIPPortEntry.h"
#include "compat/collections/CList.h"
#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"

class CFastParser;

class COrvexConnectDVR {
 public:
  static constexpr long NODE_ROOT = 2;
  static constexpr long NODE_IPPORTS = 272;
  static constexpr long NODE_FARLINK = 294;
  static constexpr long COMMAND_FARLINK = 138;
  static constexpr int PORT_COUNT = 11;
  // The cloud's power-off answer in the "Shutdown" field.
  static constexpr long SHUTDOWN_CODE = 70315862;
  static constexpr unsigned int REQUEST_TIMEOUT = 15000;
  static constexpr unsigned int HEALTH_TIMEOUT = 60000;
  static constexpr int CLOUD_PORT = 22700;
  static constexpr int FORCE_PORT_CLOUD = 22703;

  // The one way a power-off answer reaches the machine; tests put their own in.
  using PowerOffHook = BOOL (*)(int powerOff);
  // Installs hook (null: the platform's Reboot) and returns the previous one.
  static PowerOffHook SetPowerOffHook(PowerOffHook hook);
  // Where the information report takes the main application's version: the service, which
  // knows how to ask it, installs its reader. None installed: the report carries "".
  using VersionSource = CString (*)();
  static VersionSource SetVersionSource(VersionSource source);

  // Whether the installation names a cloud: a hosted server list with a usable entry (no
  // built-in endpoint is shipped). Without one nothing is sent to any cloud; that is logged
  // once each time it is found after having been configured (or at the first look).
  static int IsCloudConfigured();

  COrvexConnectDVR(void* stopEvent, void* statusWnd, int skipPortRefresh);
  virtual ~COrvexConnectDVR();
  COrvexConnectDVR(const COrvexConnectDVR&) = delete;
  COrvexConnectDVR& operator=(const COrvexConnectDVR&) = delete;

  // --- transport ---
  // One request to one endpoint; on success the endpoint is remembered. 1 or 0.
  virtual int SendRequestEx(const char* text, CFastParser& reply, const char* host, long port);
  // The endpoints in order until one answers. 1 or 0; 0 at once, nothing sent, when no cloud
  // is configured (IsCloudConfigured).
  int SendRequestToOrvexConnect(const char* text, CFastParser& reply);

  // prefix + port name of index (0..10) + suffix; "" for any other index.
  static CString GetPortName(long index, CString suffix, CString prefix);
  // The port's default (22801...); 0 for an index outside 0..10.
  static long GetDefaultPort(long index);
  static void ParseHostedConnectServerList(CString text, CList<CIPPortEntry>& list);
  static int IfInHostedServerList(CList<CIPPortEntry>& list, CString address, long port);

  // --- what the cloud's replies carry, read without touching the settings ---
  // An information reply: accepted only for a "FarlinkCommand" of sub-command 0 with a
  // positive "Result".
  struct InformationReply {
    bool accepted = false;
    ULONGLONG id = 0;
    CString externalIP;
    CString changeAlias;  // cut to the alias field
    bool powerOff = false;
  };
  static InformationReply ReadInformationReply(CFastParser& reply);
  // The hosted server list reply as the stored text: "address:port;" per record.
  static CString ReadHostedServerList(CFastParser& reply);
  struct RelayCandidate {
    CString address;
    long port = 0;
    long idx = 0;
  };
  // The relay server list reply, one candidate per record.
  static std::vector<RelayCandidate> ReadRelayServerList(CFastParser& reply);

  int GetHostedServerList(CFastParser& reply);
  int UpdateHostedConnectServerList();
  int GetRelayServerList(CFastParser& reply);
  int UpdateUsedRelayServer(long idx);
  int GetRelayServer();
  int GetAndCheckRelayServer(CString& address, long& port, long& interval, long relayPort);

  CString GetSerial();
  void StatusWnd(void* wnd) { m_hStatusWnd = wnd; }
  CString GetAliasName();
  ULONGLONG GetID();

  // --- reports ---
  int UpdateInformation();
  int UpdateIP();
  int CheckAliasName();
  int VerifyPort(const char* checkServer, long port, int unused);
  int VerifyPorts();
  int ReportInformation(int full);
  int ProcessUpdateInformation(CFastParser& reply, int& powerOff);
  int Shutdown();
  int ReportHealth();
  static int GetUsersRightForOrvexConnect(CString& names, CString& rights);
  static unsigned int GetTeamViewerID();
  void UpdateUPNP();
  int CheckDuplicateAliasName(int force);

  void SetStatus(const char* text, int toLog, int replaceLog, int notify);
  CString GetStatus();
  CString GetStatusLog();

  int IsCloudReachable() const { return m_bCloudReachable; }
  int ArePortsOk() const { return m_bPortsOk; }

 protected:
  // The relay echo test of one candidate (the relay link's TestRelayConnection).
  virtual int TestRelay(const char* host, int port, const char* serial);
  // A status line by language id, formatted with the id's text first.
  void StatusLine(unsigned int id, const char* format, int toLog, int notify, const char* extra = nullptr);
  // Builds and sends sub-command 0 or 1 and processes the reply.
  int SendInformation(int subCommand, int& powerOff);
  bool StopSignalled();
  static CString MainApplicationVersion();

  HANDLE m_hStopEvent;
  void* m_hStatusWnd;
  CString m_strMac;
  std::recursive_mutex m_statusLock;
  CString m_strStatusLog;
  CString m_strStatus;
  int m_bPortsOk = 1;
  int m_bHTTPPortOk = 1;
  int m_bMainPortsOk = 1;
  int m_bCheckServerError = 0;
  int m_bCloudReachable = 1;
  ULONGLONG m_nLastPortMapping = 0;
  int m_bSkipPortRefresh;
};
