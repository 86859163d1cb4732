/*
 * Talks to the cloud service with record-message requests and keeps what it learns in the settings
 * under NODE_FARLINK. SendRequestToOrvexConnect chooses endpoints: the last working one first when
 * allowed, then the hosted server list or, with none, the built-in endpoints in a fixed order,
 * each filtered by the "ForcePort" setting; SendRequestEx sends to one endpoint and remembers it
 * when a reply arrives. The relay is chosen by asking for the list (sub-command 9), running the
 * echo test on each candidate, then reporting (sub-command 10) and storing the first that passes.
 * The power-off hook and version source are process-wide and replaceable.
 */
#include "cloud/COrvexConnectDVR.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <vector>

#include "recorder/wire/CloudEndpoints.h"
#include "cloud/NATFunctions.h"
#include "common/settings/CRegistry.h"
#include "common/system/LogException.h"
#include "common/system/MacAddress.h"
#include "compat/system/Logger.h"
#include "compat/system/SystemCommands.h"
#include "compat/threads/Waits.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "recorder/wire/CSimpleSocket.h"
#include "recorder/wire/RecordMessageFraming.h"

namespace {

// Same index order as kDefaultPorts; GetPortName and GetDefaultPort bound the index before reading
// either table.
const char* const kPortNames[COrvexConnectDVR::PORT_COUNT] = {
    "Data", "Live", "Playback", "RemoteUpdates", "CameraControl", "RemoteReg", "SmartSearch", "Chat", "HTTP",
    "MediaServer", "WebBrowser"};
const long kDefaultPorts[COrvexConnectDVR::PORT_COUNT] = {22801, 22802, 22803, 22804, 22805, 22806,
                                                         22807, 22809, 22810, 22811, 22812};

// The remembered endpoint is two values; the supervisor's and the tunnel client's objects may
// write them at the same time, so both are written (and read) as one under this lock.
std::mutex& LastWorkingLock() {
  // A function-local static, so it is built on first use and its initialisation is thread-safe.
  static std::mutex lock;
  return lock;
}

// Force 0 admits any port; any other value admits only itself, and FORCE_PORT_CLOUD also admits
// CLOUD_PORT: force 22703 admits 22703 and 22700, force 80 only 80.
bool PortAllowed(long forcePort, long port) {
  return forcePort == 0 || forcePort == port ||
         (forcePort == COrvexConnectDVR::FORCE_PORT_CLOUD && port == COrvexConnectDVR::CLOUD_PORT);
}

COrvexConnectDVR::PowerOffHook g_powerOff = &Reboot;

CString NoVersion() { return CString(); }
// Atomic because SetVersionSource and MainApplicationVersion may run on different threads; it is
// never null, since a null source is replaced by NoVersion.
std::atomic<COrvexConnectDVR::VersionSource> g_versionSource{&NoVersion};

// Set once "not configured" has been logged; cleared when a cloud is configured again.
std::atomic<bool> g_notConfiguredLogged{false};

// Endpoints 1 through 5; an endpoint counts only when its text is non-empty.
bool AnyBuiltInEndpoint() {
  for (int n = 1; n <= 5; ++n)
    if (*DefaultCloudEndpoint(n)) return true;
  return false;
}

}  // namespace

COrvexConnectDVR::VersionSource COrvexConnectDVR::SetVersionSource(VersionSource source) {
  return g_versionSource.exchange(source ? source : &NoVersion);
}

CString COrvexConnectDVR::MainApplicationVersion() { return g_versionSource.load()(); }

int COrvexConnectDVR::IsCloudConfigured() {
  CList<CIPPortEntry> list;
  const CString hosted = CRegistry(NODE_FARLINK).ReadVStringValue("HostedServerList", "");
  if (!hosted.IsEmpty()) ParseHostedConnectServerList(hosted, list);
  if (!list.IsEmpty() || AnyBuiltInEndpoint()) {
    g_notConfiguredLogged = false;
    return 1;
  }
  // The exchange lets only the first caller log, even when two threads find it together; a
  // configured cloud clears the flag and re-arms the log.
  if (!g_notConfiguredLogged.exchange(true))
    LogOutputLevel(4, __FILE__, __LINE__, __func__,
                   "Cloud connect is not configured (no \"HostedServerList\"): nothing is sent to the cloud");
  return 0;
}

COrvexConnectDVR::PowerOffHook COrvexConnectDVR::SetPowerOffHook(PowerOffHook hook) {
  PowerOffHook previous = g_powerOff;
  g_powerOff = hook ? hook : &Reboot;
  return previous;
}

COrvexConnectDVR::COrvexConnectDVR(void* stopEvent, void* statusWnd, int skipPortRefresh)
    : m_hStopEvent(stopEvent), m_hStatusWnd(statusWnd), m_strMac(GetMacAddress()),
      m_bSkipPortRefresh(skipPortRefresh) {}

COrvexConnectDVR::~COrvexConnectDVR() = default;

bool COrvexConnectDVR::StopSignalled() {
  return m_hStopEvent && WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0;
}

int COrvexConnectDVR::SendRequestEx(const char* text, CFastParser& reply, const char* host, long port) {
  // Bad arguments are refused before any socket is made.
  if (!text || !host || !*host || port < 1 || port > 65535) return 0;
  CSimpleSocket socket;
  socket.SetPumpingMessages(0);
  socket.SetTimeOut(REQUEST_TIMEOUT);
  socket.SetSendBufSize(32768);
  socket.SetRecvBufSize(32768);
  if (m_hStopEvent) socket.SetStopEvent(m_hStopEvent);
  if (!socket.Connect(host, static_cast<unsigned int>(port))) return 0;
  if (SendRequest(&socket, text, 1, -1) <= 0) return 0;
  if (!ReceiveParser(&socket, &reply)) return 0;
  // Written only after a whole reply was parsed; both values go under the lock so a reader never
  // pairs one writer's host with another's port.
  std::lock_guard<std::mutex> hold(LastWorkingLock());
  CRegistry reg(NODE_FARLINK);
  reg.WriteValue("LastWorkingIP", host);
  reg.WriteValue("LastWorkingPort", static_cast<unsigned int>(port));
  return 1;
}

int COrvexConnectDVR::SendRequestToOrvexConnect(const char* text, CFastParser& reply) {
  try {
    CString lastIP;
    long lastPort;
    {
      std::lock_guard<std::mutex> hold(LastWorkingLock());
      CRegistry reg(NODE_FARLINK);
      lastIP = reg.ReadVStringValue("LastWorkingIP", "");
      lastPort = static_cast<long>(reg.ReadIntValue("LastWorkingPort", 0));
    }
    CRegistry reg(NODE_FARLINK);
    const long force = static_cast<long>(reg.ReadIntValue("ForcePort", 0));
    CString hosted = reg.ReadVStringValue("HostedServerList", "");
    CList<CIPPortEntry> list;
    if (!hosted.IsEmpty()) ParseHostedConnectServerList(hosted, list);
    // Without a configured cloud not even a remembered endpoint is asked: it may be any
    // local program that once answered.
    if (list.IsEmpty() && !AnyBuiltInEndpoint()) return IsCloudConfigured();

    // The remembered endpoint is tried first only when its port passes the force filter and, if a
    // hosted list exists, it is still in that list; when it fails, the full order below may try it
    // again.
    if (!lastIP.IsEmpty() && PortAllowed(force, lastPort) &&
        (list.IsEmpty() || IfInHostedServerList(list, lastIP, lastPort))) {
      if (SendRequestEx(text, reply, lastIP, lastPort)) return 1;
    }
    if (list.IsEmpty()) {
      // With force 0 the order is endpoints 1–5 on 22700, then 2–5 on 80, then 2–5 on 443: up to
      // 13 tries, empty endpoints skipped. Force 443 gives only 2–5 on 443; a force value matching
      // none of the three gives no tries and 0.
      std::vector<std::pair<int, long>> order;
      if (force == 0 || force == FORCE_PORT_CLOUD)
        for (int n = 1; n <= 5; ++n) order.emplace_back(n, CLOUD_PORT);
      if (force == 0 || force == 80)
        for (int n = 2; n <= 5; ++n) order.emplace_back(n, 80);
      if (force == 0 || force == 443)
        for (int n = 2; n <= 5; ++n) order.emplace_back(n, 443);
      for (const auto& [n, port] : order) {
        if (StopSignalled()) return 0;
        if (!*DefaultCloudEndpoint(n)) continue;
        if (SendRequestEx(text, reply, DefaultCloudEndpoint(n), port)) return 1;
      }
      return 0;
    }
    // The hosted list in stored order, each entry passed through the force filter, with the stop
    // event checked before every try.
    POSITION pos = list.GetHeadPosition();
    while (pos) {
      const CIPPortEntry& e = list.GetNext(pos);
      if (!PortAllowed(force, e.port)) continue;
      if (StopSignalled()) return 0;
      if (SendRequestEx(text, reply, e.address, e.port)) return 1;
    }
  } catch (...) {
    ORVEX_ASSERT_IGNORED();
  }
  return 0;
}

CString COrvexConnectDVR::GetPortName(long index, CString suffix, CString prefix) {
  // Only the eleven names exist; anything else would read past the table.
  if (index < 0 || index >= PORT_COUNT) {
    ORVEX_ASSERT_IGNORED();
    return "";
  }
  // Index 5 with no prefix takes the long name: GetPortName(5, "Port", "") gives
  // "RemoteRegistrationPort", while a prefix gives prefix + "RemoteReg" + suffix.
  if (index == 5 && prefix.IsEmpty()) return CString("RemoteRegistration") + suffix;
  return prefix + kPortNames[index] + suffix;
}

long COrvexConnectDVR::GetDefaultPort(long index) {
  return index >= 0 && index < PORT_COUNT ? kDefaultPorts[index] : 0;
}

void COrvexConnectDVR::ParseHostedConnectServerList(CString text, CList<CIPPortEntry>& list) {
  int start = 0;
  const int length = text.GetLength();
  // "<=" parses the piece after the last ';'. For "a:1;b:2;" the pieces are "a:1", "b:2" and a
  // final empty one, which has no colon and is skipped.
  while (start <= length) {
    int end = text.Find(';', start);
    if (end < 0) end = length;
    CString piece = text.Mid(start, end - start);
    start = end + 1;
    int colon = piece.Find(':');
    // No colon, or an empty address before it, skips the piece.
    if (colon <= 0) continue;
    CIPPortEntry entry;
    entry.address = piece.Left(colon);
    CString portText = piece.Mid(colon + 1);
    // strtol stops at the first non-digit: "h:80x" gives 80, and "h:x" gives 0, which the range
    // check skips.
    entry.port = strtol(portText, nullptr, 10);
    // A port that no TCP connection can use is skipped like a missing one.
    if (entry.port < 1 || entry.port > 65535) continue;
    list.AddTail(entry);
  }
}

int COrvexConnectDVR::IfInHostedServerList(CList<CIPPortEntry>& list, CString address, long port) {
  POSITION pos = list.GetHeadPosition();
  while (pos) {
    const CIPPortEntry& e = list.GetNext(pos);
    // Exact text match of the address and equal port; no name resolution.
    if (e.port == port && e.address == address) return 1;
  }
  return 0;
}

namespace {

// Body shared by the requests that carry only a sub-command and the MAC address.
CString FarlinkRequest(long subCommand, const char* mac) {
  CFastRequest req;
  req.ServerCommand(COrvexConnectDVR::COMMAND_FARLINK);
  req.AddParam("SubCommand", subCommand);
  req.AddParam("MAC", mac);
  return req.Data();
}

}  // namespace

int COrvexConnectDVR::GetHostedServerList(CFastParser& reply) {
  return SendRequestToOrvexConnect(FarlinkRequest(15, m_strMac), reply);
}

int COrvexConnectDVR::UpdateHostedConnectServerList() {
  CFastParser reply;
  // The result is 1 either way; a failed request keeps the stored list unchanged.
  if (!GetHostedServerList(reply)) return 1;
  // A reply with no records stores empty text, which IsCloudConfigured then treats as no hosted
  // list.
  CRegistry(NODE_FARLINK).WriteValue("HostedServerList", ReadHostedServerList(reply));
  return 1;
}

CString COrvexConnectDVR::ReadHostedServerList(CFastParser& reply) {
  CString list;
  for (reply.MoveFirst(); !reply.IsEOF(); reply.MoveNext()) {
    CString address;
    reply.GetField("address", address);
    long port = reply.GetLongField("port", 0);
    CString piece;
    piece.Format("%s:%ld;", address.GetString(), port);
    list += piece;
  }
  return list;
}

std::vector<COrvexConnectDVR::RelayCandidate> COrvexConnectDVR::ReadRelayServerList(CFastParser& reply) {
  std::vector<RelayCandidate> list;
  for (reply.MoveFirst(); !reply.IsEOF(); reply.MoveNext()) {
    RelayCandidate c;
    reply.GetField("relay_address", c.address);
    // Missing fields read as 0.
    c.port = reply.GetLongField("relay_port", 0);
    c.idx = reply.GetLongField("relay_idx", 0);
    list.push_back(c);
  }
  return list;
}

int COrvexConnectDVR::GetRelayServerList(CFastParser& reply) {
  return SendRequestToOrvexConnect(FarlinkRequest(9, m_strMac), reply);
}

int COrvexConnectDVR::UpdateUsedRelayServer(long idx) {
  CFastRequest req;
  req.ServerCommand(COMMAND_FARLINK);
  req.AddParam("SubCommand", 10L);
  req.AddParam("MAC", m_strMac);
  req.AddParam("RelayIdx", idx);
  CFastParser reply;
  return SendRequestToOrvexConnect(req.Data(), reply);
}

int COrvexConnectDVR::TestRelay(const char* host, int port, const char* serial) {
  return TestRelayConnection(host, port, serial, m_hStopEvent);
}

int COrvexConnectDVR::GetRelayServer() {
  const long force = static_cast<long>(CRegistry(NODE_FARLINK).ReadIntValue("ForcePort", 0));
  CFastParser reply;
  if (!GetRelayServerList(reply)) return 0;
  for (const RelayCandidate& c : ReadRelayServerList(reply)) {
    if (StopSignalled()) return 0;
    // An exact match only: unlike PortAllowed, FORCE_PORT_CLOUD does not admit CLOUD_PORT here.
    if (force != 0 && force != c.port) continue;
    if (!TestRelay(c.address, static_cast<int>(c.port), m_strMac)) continue;
    // The report's result is ignored; the candidate is stored and 1 returned either way.
    UpdateUsedRelayServer(c.idx);
    CRegistry reg(NODE_FARLINK);
    // A blank address or out-of-range port is not written, so the stored value stays, yet the call
    // still returns 1.
    if (!c.address.IsEmpty()) reg.WriteValue("RelayServerAddress", c.address);
    if (c.port >= 1 && c.port <= 65535) reg.WriteValue("RelayServerPort", static_cast<unsigned int>(c.port));
    return 1;
  }
  return 0;
}

int COrvexConnectDVR::GetAndCheckRelayServer(CString& address, long& port, long& interval, long relayPort) {
  CFastRequest req;
  req.ServerCommand(COMMAND_FARLINK);
  req.AddParam("SubCommand", 5L);
  req.AddParam("MAC", m_strMac);
  req.AddParam("RelayPort", relayPort);
  CFastParser reply;
  if (!SendRequestToOrvexConnect(req.Data(), reply)) return 0;
  // Only the first record is read; the outputs are filled even when the echo test then fails.
  reply.MoveFirst();
  reply.GetField("relay_address", address);
  port = reply.GetLongField("relay_port", 0);
  interval = reply.GetLongField("relay_interval", 0);
  return TestRelay(address, static_cast<int>(port), m_strMac);
}

CString COrvexConnectDVR::GetSerial() { return NATGetSerial(); }

CString COrvexConnectDVR::GetAliasName() { return CRegistry(NODE_FARLINK).ReadVStringValue("FarlinkAlias", ""); }

ULONGLONG COrvexConnectDVR::GetID() {
  CRegistry reg(NODE_FARLINK);
  // Both halves as unsigned 32-bit values: a low half at or above 2^31 must not sign-extend
  // into the high half.
  const ULONGLONG high = reg.ReadIntValue("FarlinkIDH", 0);
  const ULONGLONG low = reg.ReadIntValue("FarlinkIDL", 0);
  // E.g. high 2 and low 5 give 2 × 2^32 + 5 = 8589934597.
  return high << 32 | low;
}

int COrvexConnectDVR::Shutdown() {
  try {
    // The hook may be a test's or the service's; any exception is logged and turned into 0.
    return g_powerOff(1);
  } catch (const std::exception& e) {
    LogException(e, 1000, 0, nullptr);
    return 0;
  } catch (...) {
    CString what("Shutdown failed");
    LogException(static_cast<unsigned int>(1), 1000, 0, &what);
    return 0;
  }
}
