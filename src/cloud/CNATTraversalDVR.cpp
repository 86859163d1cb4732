/*
 * Keeps the tunnel client's control connection to the relay on a listen thread. Each pass
 * refreshes the relay's address and port from the cloud and the settings, connects, sends "LOGI",
 * then reads messages until the connection fails or the stop event is set. An 8-byte "HKSD"
 * heartbeat is skipped; every other message is read in full and must be "CONT", which opens one
 * relay session through m_sessions. The stop event is shared with every socket and with the cloud
 * client, so setting it cuts short connects, waits and retries alike.
 */
#include "cloud/CNATTraversalDVR.h"

#include "recorder/wire/CNATMessage.h"
#include "cloud/COrvexConnectDVR.h"
#include "recorder/wire/CloudEndpoints.h"
#include "cloud/NATFunctions.h"
#include "common/settings/CRegistry.h"
#include "common/util/IPAddress.h"
#include "compat/threads/Events.h"
#include "compat/system/Logger.h"
#include "compat/threads/Waits.h"
#include "recorder/wire/CSimpleSocket.h"

CNATTraversalDVR::CNATTraversalDVR()
    : m_strSerial(NATGetSerial()),
      m_bConnected(0),
      m_nInterval(5000),
      m_nRelayPort(0),
      m_hStopEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hConnectedEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_pThread(nullptr),
      m_bDynamicPort(0) {}

CNATTraversalDVR::~CNATTraversalDVR() {
  // The listen thread is stopped before the sweep, so no "CONT" can add a session after every
  // session has been removed.
  StopThread();
  m_sessions.RemoveStaleSessions(1);
  CloseHandle(m_hStopEvent);
  CloseHandle(m_hConnectedEvent);
}

void CNATTraversalDVR::StopThread() {
  SetEvent(m_hStopEvent);
  if (m_pThread) {
    m_pThread->StopThread();
    delete m_pThread;
    m_pThread = nullptr;
  }
}

int CNATTraversalDVR::StartStop(int start, int wait) {
  if (!start) {
    StopThread();
    m_bConnected = 0;
    return 1;
  }
  if (!m_pThread) {
    m_pThread = new CVThread(m_hStopEvent);
    m_pThread->StartThread(&ListenThread, this, 4, "ORVEX");
  }
  if (!wait) return 1;
  HANDLE handles[2] = {m_hConnectedEvent, m_hStopEvent};
  // 1 only when the connected event is set before the stop event and within LOGON_WAIT; nothing
  // here resets that manual-reset event, so after one login every later wait returns at once.
  return WaitForMultipleObjects(2, handles, FALSE, LOGON_WAIT) == WAIT_OBJECT_0 ? 1 : 0;
}

void CNATTraversalDVR::UpdateRelayServer() {
  {
    // The cloud client lives only for this block and shares the stop event; its choice of relay
    // reaches this object only through the settings read below.
    COrvexConnectDVR cloud(m_hStopEvent, nullptr, 0);
    cloud.GetRelayServer();
  }
  CRegistry reg(COrvexConnectDVR::NODE_FARLINK);
  m_strRelayAddress = reg.ReadVStringValue("RelayServerAddress", DefaultCloudEndpoint(3));
  const unsigned int port = reg.ReadIntValue("RelayServerPort", 443);
  // An out-of-range stored port, e.g. 0 or 70000, falls back to 443.
  m_nRelayPort = static_cast<unsigned short>(port >= 1 && port <= 65535 ? port : 443);
  m_nInterval = reg.ReadIntValue("RelayServerInterval", DEFAULT_INTERVAL);
}

CSimpleSocket* CNATTraversalDVR::ConnectToServer(int login) {
  UpdateRelayServer();
  // No relay known (none is built in): nothing to connect to until one is configured.
  if (m_strRelayAddress.IsEmpty()) return nullptr;
  auto* socket = new CSimpleSocket();
  socket->SetStopEvent(m_hStopEvent);
  socket->SetPumpingMessages(0);
  // Twice the heartbeat interval plus 5 s: 15000 ms with the constructor's 5000, 25000 ms with
  // DEFAULT_INTERVAL.
  socket->SetTimeOut(2 * m_nInterval + 5000);
  if (!socket->Connect(m_strRelayAddress, m_nRelayPort)) {
    delete socket;
    return nullptr;
  }
  // With login 0 a "LOGO" is sent and the socket is deleted afterwards even on a full send, so the
  // result is always null.
  CNATMessage msg(login ? "LOGI" : "LOGO");
  msg.SetAddress(IPString2Uint(NATGetLocalIP()));
  msg.SetPort(7);
  msg.SetValue(m_nInterval);
  if (login) msg.SetFlags(static_cast<DWORD>(m_bDynamicPort));
  msg.SetSerial(m_strSerial);
  msg.SetName(m_strAlias, CNATMessage::NAME_LENGTH);
  const int sent = socket->Send(msg.Bytes(), CNATMessage::SIZE, 0);
  if (login && sent == static_cast<int>(CNATMessage::SIZE)) {
    SetEvent(m_hConnectedEvent);
    m_bConnected = 1;
    return socket;
  }
  delete socket;
  return nullptr;
}

int CNATTraversalDVR::CheckDynPortAvailable() {
  CSimpleSocket socket;
  socket.SetStopEvent(m_hStopEvent);
  socket.SetPumpingMessages(0);
  socket.SetTimeOut(5000);
  int ok = 0;
  // A fixed test port of 20000: five round trips of a blank message must each send and receive a
  // full message; no relay address, a failed connect or any short transfer leaves the flag 0.
  if (!m_strRelayAddress.IsEmpty() && socket.Connect(m_strRelayAddress, 20000)) {
    for (int i = 0; i < 5; ++i) {
      CNATMessage msg;
      ok = socket.Send(msg.Bytes(), CNATMessage::SIZE, 0) == static_cast<int>(CNATMessage::SIZE) &&
           socket.Receive(msg.Bytes(), CNATMessage::SIZE, 0, 0) == static_cast<int>(CNATMessage::SIZE);
      if (!ok) break;
    }
  }
  m_bDynamicPort = ok ? 1 : 0;
  return m_bDynamicPort;
}

unsigned int CNATTraversalDVR::ListenThread(void* self) {
  static_cast<CNATTraversalDVR*>(self)->RunListenThread();
  return 0;
}

bool CNATTraversalDVR::WaitBeforeRetry() {
  // A failed wait must not turn the retry loop into a busy loop.
  const DWORD r = WaitForSingleObject(m_hStopEvent, RECONNECT_DELAY);
  // WAIT_FAILED counts as stopping, so a broken event ends the loop instead of retrying without a
  // pause.
  return r == WAIT_OBJECT_0 || r == WAIT_FAILED;
}

void CNATTraversalDVR::RunListenThread() {
  while (WaitForSingleObject(m_hStopEvent, 0) != WAIT_OBJECT_0) {
    CSimpleSocket* socket = nullptr;
    try {
      socket = ConnectToServer(1);
      if (!socket) {
        if (WaitBeforeRetry()) break;
        continue;
      }
      CNATMessage msg;
      bool retry = true;
      for (;;) {
        // Only 8 bytes are read first: a heartbeat is taken as just those, and the rest of a
        // message is read only for other commands.
        if (socket->Receive(msg.Bytes(), 8, 0, 0) != 8) break;
        if (WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0) {
          // Not retrying lets the outer loop see the stop event and end without the reconnect
          // wait.
          retry = false;
          break;
        }
        if (msg.IsCommand("HKSD")) continue;
        if (socket->Receive(msg.Bytes() + 8, CNATMessage::SIZE - 8, 0, 0) != static_cast<int>(CNATMessage::SIZE - 8))
          break;
        // Any other command ends this connection; the thread reconnects after the retry wait.
        if (!msg.IsCommand("CONT")) {
          LogOutputLevel(3, "../..//ORVEXCPP/NATTraversal/NATTraversalDVR", 155, __func__, "ORVEX Ignored Assert");
          break;
        }
        const DWORD type = msg.GetFlags();
        const WORD sessionPort = msg.GetRelayPort();
        // The session's relay port is the message's own when the type is non-zero and that port is
        // non-zero, otherwise the control port; type 0 creates nothing.
        m_sessions.CreateSession(msg.GetAddress(), static_cast<unsigned short>(msg.GetPort()), msg.GetValue(), type,
                                 m_strSerial, m_strRelayAddress,
                                 type != 0 && sessionPort != 0 ? sessionPort : m_nRelayPort);
      }
      delete socket;
      socket = nullptr;
      if (!retry) continue;
    } catch (...) {
      delete socket;
      socket = nullptr;
    }
    if (WaitBeforeRetry()) break;
  }
}
