/*
 * Supervises the cloud connection on one CVThread that Start creates and Stop ends. RunNATThread
 * refreshes the hosted server list, sends a full report, reports health and starts the tunnel
 * client. It then waits on the stop event and three system events, and each round's timeout comes
 * from RoundTimeout. Each report builds a fresh COrvexConnectDVR that is given the thread's stop
 * event, so stopping the thread also interrupts a report in progress.
 */
#include "cloud/CNATConnect.h"

#include "cloud/CNATTraversalDVR.h"
#include "cloud/COrvexConnectDVR.h"
#include "cloud/CSystemEvent.h"
#include "common/settings/CRegistry.h"
#include "common/system/MacAddress.h"
#include "compat/time/Clocks.h"
#include "compat/system/Logger.h"
#include "compat/files/VFSFunctions.h"
#include "compat/threads/Waits.h"

CNATConnect::CNATConnect() : m_pThread(nullptr) {}

CNATConnect::~CNATConnect() {
  Stop();
  LogOutputLevel(6, __FILE__, __LINE__, __func__, "cloud connect stopped");
}

// Returns 1 without a new thread if one already exists; otherwise returns the result of
// StartThread as 1 or 0.
int CNATConnect::Start() {
  if (m_pThread) return 1;
  m_pThread = new CVThread();
  return m_pThread->StartThread(&NATThread, this, 4, "ORVEX") ? 1 : 0;
}

void CNATConnect::Stop() {
  if (!m_pThread) return;
  m_pThread->StopThread();
  delete m_pThread;
  m_pThread = nullptr;
}

// Null before Start and after Stop.
HANDLE CNATConnect::StopEvent() { return m_pThread ? m_pThread->GetStopEvent() : nullptr; }

// Computes h = h * 33 + c, with each char sign-extended and the sum wrapping modulo 2^32. "AB"
// gives 65 * 33 + 66 = 2211, and a byte of 0x80 or more subtracts.
DWORD CNATConnect::HashKey(const char* text) {
  DWORD h = 0;
  if (!text) return 0;
  for (const char* p = text; *p; ++p) h = h * 33 + static_cast<DWORD>(static_cast<int>(static_cast<signed char>(*p)));
  return h;
}

// Spreads recorders over 1806000..3594000 ms in steps of 1000, and a given MAC always gets the
// same interval. A hash of 2211 gives 422 * 1000 + 1806000 = 2228000. A null or empty MAC gives
// DEFAULT_INTERVAL.
DWORD CNATConnect::ReportInterval(const char* mac) {
  if (!mac || !*mac) return DEFAULT_INTERVAL;
  return (HashKey(mac) % 1789) * 1000 + 1806000;
}

int CNATConnect::IsReportSkipped() {
  CRegistry reg(COrvexConnectDVR::NODE_FARLINK);
  return reg.ReadIntValue("ReportOff", 0) != 0 && reg.ReadIntValue("FarlinkEnabled", 0) == 0;
}

// Always returns 1. When the cloud is unconfigured nothing is sent, and skipPortRefresh goes to
// the COrvexConnectDVR constructor.
int CNATConnect::ReportInformation(int full, int skipPortRefresh) {
  if (!COrvexConnectDVR::IsCloudConfigured()) return 1;
  COrvexConnectDVR cloud(StopEvent(), nullptr, skipPortRefresh);
  if (!IsReportSkipped()) cloud.ReportInformation(full);
  return 1;
}

int CNATConnect::ReportHealth(int) {
  // Nothing to report to counts as a good report: the next round keeps its interval.
  if (IsReportSkipped() || !COrvexConnectDVR::IsCloudConfigured()) return 1;
  COrvexConnectDVR cloud(StopEvent(), nullptr, 0);
  return cloud.ReportHealth();
}

// The old client is always deleted first, so each call restarts the tunnel or leaves it stopped.
// With DuplicateAlias set, the alias is empty.
void CNATConnect::StartStopNAT(CNATTraversalDVR*& client) {
  CRegistry reg(COrvexConnectDVR::NODE_FARLINK);
  const unsigned int enabled = reg.ReadIntValue("FarlinkEnabled", 0);
  const unsigned int duplicate = reg.ReadIntValue("DuplicateAlias", 0);
  delete client;
  client = nullptr;
  if (!enabled) return;
  client = new CNATTraversalDVR();
  client->Alias(duplicate ? "" : reg.ReadVStringValue("FarlinkAlias", "").GetString());
  client->StartStop(1, 0);
}

void CNATConnect::UpdateHostedConnectServerList() {
  if (!COrvexConnectDVR::IsCloudConfigured()) return;
  COrvexConnectDVR cloud(StopEvent(), nullptr, 0);
  cloud.UpdateHostedConnectServerList();
}

// A failed health report retries after 60000 ms. With DuplicateAlias set the wait is 300000 ms,
// and otherwise it is the per-recorder interval.
DWORD CNATConnect::RoundTimeout(int healthOk, DWORD interval) {
  if (!healthOk) return RETRY_WAIT;
  return CRegistry(COrvexConnectDVR::NODE_FARLINK).ReadIntValue("DuplicateAlias", 0) ? DUPLICATE_ALIAS_WAIT : interval;
}

unsigned int CNATConnect::NATThread(void* self) {
  static_cast<CNATConnect*>(self)->RunNATThread();
  return 0;
}

void CNATConnect::RunNATThread() {
  // Paired with VFSUninitialize at the end of the thread.
  VFSInitialize(0);
  HANDLE stop = StopEvent();
  UpdateHostedConnectServerList();
  CSystemEvent b077(EVENT_B077), b081(EVENT_B081), b082(EVENT_B082);
  const DWORD interval = ReportInterval(GetMacAddress());
  CNATTraversalDVR* client = nullptr;

  ReportInformation(1, 0);
  DWORD full = static_cast<DWORD>(GetTickCount());
  DWORD brief = full;
  int ok = ReportHealth(0);
  StartStopNAT(client);

  // The index of each handle fixes its result: WAIT_OBJECT_0 + k means handles[k], so index 0 is
  // the stop event.
  const HANDLE handles[4] = {stop, b077.GetHandle(), b081.GetHandle(), b082.GetHandle()};
  for (;;) {
    const DWORD r = WaitForMultipleObjects(4, handles, FALSE, RoundTimeout(ok, interval));
    if (r == WAIT_OBJECT_0) break;
    // After each event the full report is stamped as just sent, so the daily full report is
    // counted from the latest one.
    if (r == WAIT_OBJECT_0 + 1) {
      ReportInformation(1, 0);
      full = static_cast<DWORD>(GetTickCount());
      StartStopNAT(client);
      continue;
    }
    if (r == WAIT_OBJECT_0 + 2) {
      ReportInformation(1, 0);
      full = static_cast<DWORD>(GetTickCount());
      continue;
    }
    if (r == WAIT_OBJECT_0 + 3) {
      ReportInformation(1, 1);
      full = static_cast<DWORD>(GetTickCount());
      StartStopNAT(client);
      continue;
    }
    // A failed wait pauses before the scheduled work, so a broken handle cannot spin.
    if (r != WAIT_TIMEOUT && WaitForSingleObject(stop, 1000) == WAIT_OBJECT_0) break;
    // The unsigned subtraction survives a tick-count wrap: full = 0xFFFFFF00 and now = 0x100 give
    // 0x200.
    DWORD now = static_cast<DWORD>(GetTickCount());
    if (DWORD(now - full) > DAY) {
      ReportInformation(1, 0);
      // Resetting brief as well keeps a short report from following right after the full one.
      full = brief = now = static_cast<DWORD>(GetTickCount());
    }
    if (DWORD(now - brief) >= interval) {
      ReportInformation(0, 0);
      brief = static_cast<DWORD>(GetTickCount());
    }
    // Reports can take long, so the stop event is checked again before the health report.
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) break;
    ok = ReportHealth(0);
  }
  // The tunnel client lives only as long as this thread.
  delete client;
  VFSUninitialize();
}
