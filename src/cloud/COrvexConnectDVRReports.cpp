// COrvexConnectDVR: the reports to the cloud service, the processing of its answers and the
// status texts that accompany them.
#include <cstring>

#include "cloud/CNATConnect.h"
#include "cloud/COrvexConnectDVR.h"
#include "recorder/wire/CloudEndpoints.h"
#include "cloud/NATFunctions.h"
#include "common/database/CDvrDatabase.h"
#include "common/settings/CDvrSettings.h"
#include "common/settings/CRegistry.h"
#include "common/system/CVersion.h"
#include "common/database/FieldGetters.h"
#include "common/language/GetLanString.h"
#include "common/settings/OEMBranding.h"
#include "compat/time/COleDateTime.h"
#include "compat/time/Clocks.h"
#include "compat/threads/Events.h"
#include "compat/system/Logger.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "recorder/wire/CSimpleSocket.h"
#include "recorder/wire/RecordMessageFraming.h"

namespace {

// The service's dynamic-DNS domain under which the recorder's web addresses are shown.
constexpr const char* kDynDnsDomain = "orvexconnect.net";
// Longest alias kept from a cloud reply: ReadInformationReply cuts ChangeAlias to this many
// characters before it is stored.
constexpr size_t kAliasLength = 32;

// Counts comma-separated items. Empty text is 0 items; otherwise the count is one more than the
// number of commas, so "a,b" gives 2 and "a,," gives 3. It is used only to check that the user
// names and rights lists pair up.
int CountItems(const CString& text) {
  if (text.IsEmpty()) return 0;
  int n = 1;
  for (const char* p = text; *p; ++p)
    if (*p == ',') ++n;
  return n;
}

// Renders a number as decimal text for request parameters. Unsigned registry values widen to long
// long, so 4294967295 stays positive. BoardType is first cast to int, so its default 0xFFFFFFFF
// goes out as -1.
CString Decimal(long long value) {
  CString s;
  s.Format("%lld", value);
  return s;
}

}  // namespace

// Works under m_statusLock. With notify set, the text replaces the one-line status. With toLog
// set, it replaces the running log (replaceLog) or is appended to it. A null text counts as empty.
// The lock is recursive, so a caller already holding it can call again.
void COrvexConnectDVR::SetStatus(const char* text, int toLog, int replaceLog, int notify) {
  std::lock_guard<std::recursive_mutex> hold(m_statusLock);
  if (notify) m_strStatus = text ? text : "";
  if (toLog) {
    if (replaceLog)
      m_strStatusLog = text ? text : "";
    else
      m_strStatusLog += text ? text : "";
  }
  // No status window exists in this system; m_hStatusWnd is only kept.
}

// Reads the status under the same lock SetStatus writes it under, so another thread never reads it
// mid-update.
CString COrvexConnectDVR::GetStatus() {
  std::lock_guard<std::recursive_mutex> hold(m_statusLock);
  return m_strStatus;
}

CString COrvexConnectDVR::GetStatusLog() {
  std::lock_guard<std::recursive_mutex> hold(m_statusLock);
  return m_strStatusLog;
}

// Looks up the language string for id and puts it into format, with extra as a second %s when
// given. The format must therefore hold one %s, or two when extra is non-null. The line is always
// appended to the log, never replacing it, when toLog is set.
void COrvexConnectDVR::StatusLine(unsigned int id, const char* format, int toLog, int notify, const char* extra) {
  CString line;
  CString text = GetLanString(id);
  if (extra)
    line.Format(format, text.GetString(), extra);
  else
    line.Format(format, text.GetString());
  SetStatus(line, toLog, 0, notify);
}

// Sets the external port numbers stored under the Farlink node. Automatic mode (enabled and not
// manual), or a former enable, writes each port's default (0 when disabled) and leaves m_bPortsOk
// at 0 unless manual. Manual mode then overwrites each external port and sets m_bPortsOk to 1.
void COrvexConnectDVR::UpdateUPNP() {
  CRegistry farlink(NODE_FARLINK);
  const unsigned int enabled = farlink.ReadIntValue("FarlinkEnabled", 0);
  const unsigned int manual = farlink.ReadIntValue("FarlinkManual", 0);
  const unsigned int wasEnabled = farlink.ReadIntValue("FarlinkWasEnabled", 0);
  if ((enabled && !manual) || wasEnabled) {
    CString now = COleDateTime::GetCurrentTime().Format();
    // Opens this log section with the localized heading and the current time in parentheses; it
    // goes to the log only, not to the shown status.
    StatusLine(16685, "%s (%s):\r\n\r\n", 1, 0, now);
    m_bPortsOk = 1;
    // Ports set up automatically are not confirmed yet, so m_bPortsOk drops to 0 until something
    // sets it again, such as VerifyPorts.
    if (!manual) {
      SetStatus(GetLanString(16688), 1, 0, 1);
      m_bPortsOk = 0;
    }
    for (long i = 0; i < PORT_COUNT; ++i)
      farlink.WriteValue(GetPortName(i, "E", "Port"), static_cast<unsigned int>(enabled ? GetDefaultPort(i) : 0));
  }
  if (manual) {
    m_bPortsOk = 1;
    CRegistry ports(NODE_IPPORTS);
    for (long i = 0; i < PORT_COUNT; ++i) {
      const unsigned int internal = ports.ReadIntValue(GetPortName(i, "", ""), static_cast<unsigned int>(GetDefaultPort(i)));
      // Fallback order: the manual M…Port value, else the internal port from the IP ports node,
      // else that port's default.
      farlink.WriteValue(GetPortName(i, "E", "Port"), farlink.ReadIntValue(GetPortName(i, "M", "Port"), internal));
    }
  }
  // Records the tick of this refresh even when neither branch ran.
  m_nLastPortMapping = GetTickCount();
}

// Builds a Farlink request. Sub-command 0 is the full report: addresses, versions, settings, ports
// and users. Any other sub-command sends only the ID and MAC. A failed exchange clears
// m_bCloudReachable, logs the failure and returns 0. A reply goes on to ProcessUpdateInformation,
// which may set powerOff.
int COrvexConnectDVR::SendInformation(int subCommand, int& powerOff) {
  CFastRequest req;
  req.ServerCommand(COMMAND_FARLINK);
  req.AddParam("SubCommand", static_cast<long>(subCommand));
  CString id;
  // Formatted as an unsigned 64-bit decimal, so no part of the ID is lost.
  id.Format("%llu", static_cast<unsigned long long>(GetID()));
  req.AddParam("ID", id);
  if (subCommand == 0) {
    CRegistry farlink(NODE_FARLINK);
    const unsigned int enabled = farlink.ReadIntValue("FarlinkEnabled", 0);
    const unsigned int duplicate = farlink.ReadIntValue("DuplicateAlias", 0);
    // The alias is sent only while Farlink is enabled; otherwise it goes out empty.
    CString alias = enabled ? farlink.ReadVStringValue("FarlinkAlias", "") : CString();
    req.AddParam("IP", NATGetLocalIP());
    req.AddParam("MAC", m_strMac);
    req.AddParam("SiteName", CDvrSettings().GetSiteName());
    req.AddParam("Version", MainApplicationVersion());
    req.AddParam("OEM", GetOEMCompanyName());
    req.AddParam("BoardType", Decimal(static_cast<int>(CRegistry(NODE_ROOT).ReadIntValue("BoardType", 0xFFFFFFFFu))));
    req.AddParam("FarlinkEnabled", Decimal(enabled));
    req.AddParam("FarlinkManual", Decimal(farlink.ReadIntValue("FarlinkManual", 0)));
    // A stored DuplicateAlias flag moves the alias from FarlinkAlias to FarlinkAliasB, so exactly
    // one of the two carries it.
    req.AddParam("FarlinkAlias", duplicate ? "" : alias.GetString());
    req.AddParam("FarlinkAliasB", duplicate ? alias.GetString() : "");
    req.AddParam("RelayServerAddress", farlink.ReadVStringValue("RelayServerAddress", DefaultCloudEndpoint(3)));
    req.AddParam("RelayServerPort", Decimal(farlink.ReadIntValue("RelayServerPort", 443)));
    req.AddParam("TeamViewerID", Decimal(GetTeamViewerID()));
    CRegistry ports(NODE_IPPORTS);
    // For each port, two values are sent: the internal number, or 0 when that port is disabled in
    // the IP ports node, and the external number UpdateUPNP stored.
    for (long i = 0; i < PORT_COUNT; ++i) {
      const unsigned int internal = ports.ReadIntValue(GetPortName(i, "", ""), static_cast<unsigned int>(GetDefaultPort(i)));
      const unsigned int on = ports.ReadIntValue(GetPortName(i, "Enabled", ""), 1);
      req.AddParam(GetPortName(i, "", "Port"), Decimal(on ? internal : 0));
      req.AddParam(GetPortName(i, "E", "Port"), Decimal(farlink.ReadIntValue(GetPortName(i, "E", "Port"), 0)));
    }
    CString names, rights;
    GetUsersRightForOrvexConnect(names, rights);
    // Users are sent only when both lists are non-empty with equal counts. For example, names
    // "a,b" with rights "1,0" pass. A name containing a comma, as in "a,b,c" against "1,0", gives
    // 3 against 2 and drops both lists.
    if (!names.IsEmpty() && !rights.IsEmpty() && CountItems(names) == CountItems(rights)) {
      req.AddParam("UsersName", names);
      req.AddParam("UsersRightForOrvexConnect", rights);
    }
  } else {
    req.AddParam("MAC", m_strMac);
  }
  CFastParser reply;
  if (!SendRequestToOrvexConnect(req.Data(), reply)) {
    // ProcessUpdateInformation later reads this flag to choose its status texts.
    m_bCloudReachable = 0;
    StatusLine(16682, "%s\r\n", 1, 0);
    SetStatus(GetLanString(16695), 0, 0, 1);
    return 0;
  }
  return ProcessUpdateInformation(reply, powerOff);
}

// Runs a full report cycle. It shows a progress status, assumes the main ports are fine, and
// refreshes ports unless m_bSkipPortRefresh is set. It then sends sub-command 0. Unless stop was
// signalled, it stores the log (empty while disabled) and the port state. A shutdown requested by
// the cloud runs last, after these registry writes.
int COrvexConnectDVR::UpdateInformation() {
  SetStatus(GetLanString(16694), 0, 0, 1);
  m_bMainPortsOk = 1;
  if (!m_bSkipPortRefresh) UpdateUPNP();
  int powerOff = 0;
  const int ok = SendInformation(0, powerOff);
  if (!StopSignalled()) {
    CRegistry farlink(NODE_FARLINK);
    farlink.WriteValue("FarlinkLastStatus", farlink.ReadIntValue("FarlinkEnabled", 0) ? GetStatusLog() : CString());
    farlink.WriteValue("FarlyLinkLastState", static_cast<unsigned int>(m_bPortsOk));
  }
  if (powerOff) Shutdown();
  return ok;
}

// Short report using sub-command 1. The exchange result is dropped, so this returns 1 even on
// failure, yet a shutdown request in the reply still runs.
int COrvexConnectDVR::UpdateIP() {
  int powerOff = 0;
  SendInformation(1, powerOff);
  if (powerOff) Shutdown();
  return 1;
}

// Accepts only a reply whose Command is FarlinkCommand, whose SubCommand is 0 and whose Result is
// above 0. Any other reply returns the default InformationReply, with accepted unset.
COrvexConnectDVR::InformationReply COrvexConnectDVR::ReadInformationReply(CFastParser& reply) {
  InformationReply info;
  reply.MoveFirst();
  CString command;
  reply.GetField("Command", command);
  const long result = reply.GetLongField("Result", 0);
  const long subCommand = reply.GetLongField("SubCommand", 0);
  if (command != "FarlinkCommand" || subCommand != 0 || result <= 0) return info;
  info.accepted = true;
  // A missing ID field reads as 0.
  info.id = static_cast<ULONGLONG>(reply.GetInt64Field("ID", 0));
  reply.GetField("ExternalIP", info.externalIP);
  reply.GetField("ChangeAlias", info.changeAlias);
  // The alias is a 32-byte field wherever it travels; a longer one from the cloud is cut.
  info.changeAlias = info.changeAlias.Left(static_cast<int>(kAliasLength));
  // Only the exact SHUTDOWN_CODE requests a power-off; any other Shutdown value is ignored.
  info.powerOff = reply.GetLongField("Shutdown", 0) == SHUTDOWN_CODE;
  return info;
}

// From an accepted reply, stores the ID, the external address and any new alias. It then builds
// the log: reachability notes while enabled, web addresses when an alias, an external HTTP port
// and m_bHTTPPortOk all hold, and the MAC and external address when m_bMainPortsOk is set. The
// power-off request is passed back only through powerOff.
int COrvexConnectDVR::ProcessUpdateInformation(CFastParser& reply, int& powerOff) {
  const InformationReply info = ReadInformationReply(reply);
  if (!info.accepted) {
    StatusLine(16696, "%s\r\n", 1, 0);
    SetStatus(GetLanString(16695), 0, 0, 1);
    return 0;
  }
  // The same status text is shown on success and on rejection; it replaces the one
  // UpdateInformation set first.
  SetStatus(GetLanString(16695), 0, 0, 1);
  const ULONGLONG id = info.id;
  const CString& external = info.externalIP;
  CRegistry farlink(NODE_FARLINK);
  farlink.WriteValue("ExternalIP", external);
  // The 64-bit ID is split into two 32-bit values. For example, 0x0000000500000007 is stored as
  // FarlinkIDH 5 and FarlinkIDL 7.
  farlink.WriteValue("FarlinkIDH", static_cast<unsigned int>(id >> 32));
  farlink.WriteValue("FarlinkIDL", static_cast<unsigned int>(id & 0xFFFFFFFFu));
  // An empty ChangeAlias keeps the stored alias.
  if (!info.changeAlias.IsEmpty()) farlink.WriteValue("FarlinkAlias", info.changeAlias);

  if (farlink.ReadIntValue("FarlinkEnabled", 0)) {
    // m_bPortsOk and m_bCloudReachable pick the text ids. These lines also become the shown status
    // (notify 1), so the last one written is what remains visible.
    if (!m_bPortsOk) StatusLine(m_bCloudReachable ? 16735 : 16682, "%s\r\n", 1, 1);
    if (!m_bCloudReachable) StatusLine(m_bCheckServerError ? 16733 : 16736, "%s\r\n", 1, 1);
    StatusLine(16734, "%s\r\n", 1, 1);
  }
  StatusLine(16698, "\r\n%s. \r\n", 1, 0);
  SetStatus(GetLanString(16697), 1, 0, 0);
  // Read back after the write above, so an alias the cloud has just changed is the one shown.
  CString alias = farlink.ReadVStringValue("FarlinkAlias", "");
  const unsigned int httpE = farlink.ReadIntValue("PortHTTPE", 0);
  if (!alias.IsEmpty() && httpE && m_bHTTPPortOk) {
    CString line;
    // Shows two addresses on the same external HTTP port under kDynDnsDomain: one named by the MAC
    // text and one by the alias.
    line.Format("%s\r\nhttp://%s.%s:%u\r\nhttp://%s.%s:%u\r\n", GetLanString(16699).GetString(), m_strMac.GetString(),
                kDynDnsDomain, httpE, alias.GetString(), kDynDnsDomain, httpE);
    SetStatus(line, 1, 0, 0);
  }
  // UpdateInformation sets m_bMainPortsOk before each report, so on that path this block is shown.
  if (m_bMainPortsOk) {
    StatusLine(10390, "%s:\r\n", 1, 0);
    StatusLine(10387, "%s: %s\r\n", 1, 0, m_strMac);
    if (!external.IsEmpty()) StatusLine(16374, "%s: %s\r\n", 1, 0, external);
  }
  if (info.powerOff) powerOff = 1;
  return 1;
}

// Asks the cloud, with sub-command 3, whether the stored alias is free for this MAC. It returns 1
// when Farlink is disabled, when the exchange fails, or when Result is missing or above 0. Only a
// Result of 0 or below gives 0, which callers treat as a duplicate.
int COrvexConnectDVR::CheckAliasName() {
  CRegistry farlink(NODE_FARLINK);
  if (!farlink.ReadIntValue("FarlinkEnabled", 0)) return 1;
  CFastRequest req;
  req.ServerCommand(COMMAND_FARLINK);
  req.AddParam("SubCommand", 3L);
  req.AddParam("MAC", m_strMac);
  req.AddParam("Alias", farlink.ReadVStringValue("FarlinkAlias", ""));
  CFastParser reply;
  if (!SendRequestToOrvexConnect(req.Data(), reply)) return 1;
  reply.MoveFirst();
  return reply.GetLongField("Result", 1) > 0 ? 1 : 0;
}

// Asks the cloud, with sub-command 4, to test one port from checkServer. Only Result 1 counts as
// open. Results -1 and -2 also set m_bCheckServerError, as does a failed exchange.
int COrvexConnectDVR::VerifyPort(const char* checkServer, long port, int) {
  CFastRequest req;
  req.ServerCommand(COMMAND_FARLINK);
  req.AddParam("SubCommand", 4L);
  req.AddParam("Port", port);
  req.AddParam("CheckServer", checkServer ? checkServer : "");
  req.AddParam("SerialNumber", m_strMac);
  CFastParser reply;
  CString line;
  if (!SendRequestToOrvexConnect(req.Data(), reply)) {
    m_bCheckServerError = 1;
    // The failure line ends with "..." and no line break, unlike the result line written on
    // success.
    line.Format("%s %s(%ld)...", GetLanString(16682).GetString(), checkServer ? checkServer : "", port);
    SetStatus(line, 1, 0, 1);
    return 0;
  }
  reply.MoveFirst();
  const long result = reply.GetLongField("Result", 0);
  line.Format("%s(%ld) %s\r\n", checkServer ? checkServer : "", port, GetLanString(result == 1 ? 16734 : 16735).GetString());
  // The literal marker DELETELASTROW goes into the log only (notify 0), right before the result
  // line. The result line itself goes to both the log and the status.
  SetStatus("DELETELASTROW", 1, 0, 0);
  SetStatus(line, 1, 0, 1);
  // Result 0 counts as closed without flagging a check-server error.
  if (result == -1 || result == -2) m_bCheckServerError = 1;
  return result == 1 ? 1 : 0;
}

// Checks each port whose stored external number is non-zero, passing the port's registry name as
// checkServer. Every such port is tried even after a failure, and any failure gives 0. With no
// external ports set, m_bPortsOk becomes 1.
int COrvexConnectDVR::VerifyPorts() {
  CRegistry farlink(NODE_FARLINK);
  int ok = 1;
  for (long i = 0; i < PORT_COUNT; ++i) {
    const unsigned int external = farlink.ReadIntValue(GetPortName(i, "E", "Port"), 0);
    if (!external) continue;
    if (!VerifyPort(GetPortName(i, "", ""), static_cast<long>(external), 0)) ok = 0;
  }
  m_bPortsOk = ok;
  return ok;
}

// A non-full call with a known, non-zero ID sends only the short update, and only while Farlink is
// enabled; otherwise it returns 1. A full call, or one with ID 0, first re-checks the alias and
// stores DuplicateAlias (1 when taken). That value must be stored before SendInformation reads it.
int COrvexConnectDVR::ReportInformation(int full) {
  if (!full && GetID() != 0) {
    if (CRegistry(NODE_FARLINK).ReadIntValue("FarlinkEnabled", 0)) return UpdateIP();
    return 1;
  }
  CRegistry(NODE_FARLINK).WriteValue("DuplicateAlias", static_cast<unsigned int>(CheckAliasName() ? 0 : 1));
  return UpdateInformation();
}

// Runs the alias check on a rate limit unless force is set. While the alias is marked duplicate,
// the check runs every 60000 ms (one minute); otherwise every 43200000 ms (12 hours). The DWORD
// subtraction survives tick wrap-around: last 0xFFFFFF00 and now 0x100 give 0x200. Returns 1 when
// the check is skipped or the alias is free.
int COrvexConnectDVR::CheckDuplicateAliasName(int force) {
  CRegistry farlink(NODE_FARLINK);
  if (!farlink.ReadIntValue("FarlinkEnabled", 0)) return 1;
  const unsigned int duplicate = farlink.ReadIntValue("DuplicateAlias", 0);
  const DWORD last = farlink.ReadIntValue("LastAliasCheck", 0);
  const DWORD now = static_cast<DWORD>(GetTickCount());
  const DWORD wait = duplicate ? 60000u : 43200000u;
  if (!force && DWORD(now - last) < wait) return 1;
  const int free = CheckAliasName();
  // A duplicate that turns out free signals EVENT_B077 and clears the flag. LastAliasCheck is
  // written only when a check actually ran.
  if (!free) {
    farlink.WriteValue("DuplicateAlias", 1u);
  } else if (duplicate) {
    SignalNamedEvent(CNATConnect::EVENT_B077);
    farlink.WriteValue("DuplicateAlias", 0u);
  }
  farlink.WriteValue("LastAliasCheck", now);
  return free;
}

// Asks the local recorder, on its data port, for health data (command 22, with camera passwords)
// and forwards the text to the cloud. It returns 0 when the cloud is not configured or any local
// step fails. The cloud exchange result is not checked.
int COrvexConnectDVR::ReportHealth() {
  // The health text carries camera passwords: not even gathered without a cloud to take it.
  if (!IsCloudConfigured()) return 0;
  CSimpleSocket socket;
  socket.SetPumpingMessages(0);
  socket.SetTimeOut(HEALTH_TIMEOUT);
  // With a stop event, the local connect and read can end early once it is signalled.
  if (m_hStopEvent) socket.SetStopEvent(m_hStopEvent);
  if (!socket.Connect("127.0.0.1", CDvrSettings().GetIPPortData())) return 0;
  CFastRequest req;
  req.ServerCommand(22);
  req.AddParam("RequireCamPasswordInfo", "True");
  if (SendRequest(&socket, &req, 0) <= 0) return 0;
  CFastParser health;
  // A reply with no records counts as a failure.
  if (!ReceiveParser(&socket, &health) || health.GetRecordCount() < 1) return 0;
  socket.Close();
  CString text;
  health.GetData(text);
  CFastParser reply;
  SendRequestToOrvexConnect(text, reply);
  return 1;
}

// Fills two parallel comma-separated lists from a stored procedure: each user name, and "1" or "0"
// for whether its permission field is non-zero. A database exception is caught and ends the loop
// with whatever was built. The result is always 1, so callers judge the lists themselves.
int COrvexConnectDVR::GetUsersRightForOrvexConnect(CString& names, CString& rights) {
  names.Empty();
  rights.Empty();
  try {
    CDvrDatabase db(1, static_cast<tagEnumDatabaseLocationType>(0), 0);
    auto rs = db.Execute("exec [Orvex-DVR].[dbo].[sp_get_user_orvexconnect_right]");
    // Reads rows until the recordset closes or MoveNext fails.
    while (CDvrDatabase::IsRSOpen(rs)) {
      if (!names.IsEmpty()) {
        names += ",";
        rights += ",";
      }
      names += GetFieldString("username", rs);
      rights += GetFieldLong("permission", rs) ? "1" : "0";
      if (!rs->MoveNext()) break;
    }
  } catch (...) {
    ORVEX_ASSERT_IGNORED();
  }
  return 1;
}

// Tries the keys in kKeys order and returns the first non-zero ClientID, or 0 when no key holds
// one.
unsigned int COrvexConnectDVR::GetTeamViewerID() {
  static const char* const kKeys[] = {"SOFTWARE\\TeamViewer", "SOFTWARE\\TeamViewer\\Version10",
                                      "SOFTWARE\\TeamViewer\\Version9", "SOFTWARE\\TeamViewer\\Version8",
                                      "SOFTWARE\\TeamViewer\\Version7"};
  for (const char* key : kKeys) {
    CRegistry reg(key);
    const unsigned int id = reg.ReadIntValue("ClientID", 0);
    if (id) return id;
  }
  return 0;
}
