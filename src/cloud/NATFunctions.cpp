/*
 * Socket helpers for the relay link. NATSend and the two receive functions pass bytes through
 * NATEncrypt or NATDecrypt when substitute is set. NATGetSerial and NATGetLocalIP identify the
 * recorder, while TestRelayConnection and SendSocketData probe a host. TestRelayConnectionEx ties
 * these together: it enables Farlink with a given alias, signals EVENT_B077, polls the registry
 * for a relay address, sends a request through that relay, and restores the old enable and alias.
 * g_serviceCheck is shared state written by SetNATServiceCheck and read by TestRelayConnectionEx.
 */
#include "cloud/NATFunctions.h"

#include <cstring>
#include <vector>

#include "cloud/CNATConnect.h"
#include "recorder/wire/CNATMessage.h"
#include "cloud/COrvexConnectDVR.h"
#include "recorder/wire/NATEncrypt.h"
#include "common/settings/CDvrSettings.h"
#include "common/settings/CRegistry.h"
#include "common/system/MacAddress.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "compat/system/Logger.h"
#include "compat/threads/Waits.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "recorder/wire/CSimpleSocket.h"
#include "recorder/wire/RecordMessageFraming.h"

namespace {

constexpr long kProductNode = 2;   // "Orvex DVR\" of the older node table
constexpr size_t kSerialMax = 12;
constexpr int kRelayTestBuffer = 1024;
constexpr unsigned int kRelayTestTimeOut = 10000;
constexpr unsigned int kSendSocketDataTimeOut = 30000;
// 300 polls of 100 ms each, so TestRelayConnectionEx waits up to about 30 seconds for a relay
// address.
constexpr int kRelayAddressPolls = 300;
constexpr DWORD kRelayAddressPollMs = 100;
constexpr const char* kStreamServerService = "ORVEX Stream Server Service";

// Until SetNATServiceCheck installs another check, TestRelayConnectionEx stops at its first step
// with the "not running" message.
int NotRunning(const char*) { return 0; }
NATServiceCheck g_serviceCheck = NotRunning;

}  // namespace

int NATSend(CSimpleSocket* socket, void* data, int len, int substitute) {
  if (!socket) return 0;
  // The data is sent as is when substitution is off or there is nothing to map.
  if (!substitute || !data || len < 1) return socket->Send(data, len, 0);
  // Mapping goes into a separate buffer, so the caller's data is left unchanged.
  std::vector<unsigned char> mapped(static_cast<size_t>(len));
  NATEncrypt(static_cast<const unsigned char*>(data), len, mapped.data());
  return socket->Send(mapped.data(), len, 0);
}

int NATReceive(CSimpleSocket* socket, void* buf, int len, int substitute) {
  if (!socket) return 0;
  int received = socket->Receive(buf, len, 0, 0);
  if (substitute && buf && len > 0) {
    unsigned char* bytes = static_cast<unsigned char*>(buf);
    NATDecrypt(bytes, len, bytes);
  }
  return received;
}

int NATReceiveChunk(CSimpleSocket* socket, void* buf, int len, int substitute) {
  if (!socket) return -1;
  int received = socket->ReceiveChunk(buf, len, 0);
  // Only the bytes that arrived are mapped: the rest of the buffer is not ours to change.
  if (substitute && buf && received > 0) {
    unsigned char* bytes = static_cast<unsigned char*>(buf);
    NATDecrypt(bytes, received, bytes);
  }
  return received;
}

CString NATGetSerial() {
  CRegistry registry(kProductNode);
  CString serial = registry.ReadVStringValue("DVRGUID", "");
  // A stored value longer than kSerialMax (12) is replaced as well; for example, a 36-character
  // GUID gives way to the MAC text.
  if (serial.IsEmpty() || static_cast<size_t>(serial.GetLength()) > kSerialMax) {
    serial = GetMacAddress();
    if (!serial.IsEmpty()) registry.WriteValue("DVRGUID", static_cast<const char*>(serial));
  }
  return serial;
}

CString NATGetLocalIP() {
  // 16 bytes hold the longest dotted IPv4 text: 15 characters plus the terminator.
  char dotted[16] = {0};
  if (CSimpleSocket::GetHostIPAddress("", dotted, sizeof dotted)) return CString(dotted);
  return CString();
}

int TestRelayConnection(const char* host, int port, const char* serial, HANDLE stopEvent) {
  CSimpleSocket socket;
  // A stop ends the connect and the wait for the echo at once, not after the time-out.
  if (stopEvent) socket.SetStopEvent(stopEvent);
  socket.SetRecvBufSize(kRelayTestBuffer);
  socket.SetSendBufSize(kRelayTestBuffer);
  socket.SetTimeOut(kRelayTestTimeOut);
  socket.SetPumpingMessages(0);
  // A null host fails before any connect is tried.
  if (!host || !socket.Connect(host, static_cast<unsigned int>(port))) return 0;
  CNATMessage message("TEST");
  if (serial) message.SetSerial(serial);
  if (socket.Send(message.Bytes(), CNATMessage::SIZE, 0) != static_cast<int>(CNATMessage::SIZE)) return 0;
  CNATMessage echo;
  if (socket.Receive(echo.Bytes(), CNATMessage::SIZE, 0, 0) != static_cast<int>(CNATMessage::SIZE)) return 0;
  // Without a serial, any full-sized echo counts as success.
  if (!serial) return 1;
  // Holds KEY_LENGTH characters plus a terminator. Only the first KEY_LENGTH characters are
  // compared, so a longer serial matches on its prefix.
  char echoed[CNATMessage::KEY_LENGTH + 1];
  echo.GetSerial(echoed, sizeof echoed);
  return strncmp(echoed, serial, CNATMessage::KEY_LENGTH) == 0 ? 1 : 0;
}

int SendSocketData(const char* host, unsigned short port) {
  CSimpleSocket socket;
  socket.SetTimeOut(kSendSocketDataTimeOut);
  socket.SetPumpingMessages(0);
  if (!host || !socket.Connect(host, port)) return -1;
  CFastRequest request;
  request.ServerCommand(1);
  // A send that writes fewer than one byte counts as a send failure (1), the same as a missing
  // reply.
  if (SendRequest(&socket, &request, 0) < 1) return 1;
  CFastParser reply;
  return ReceiveParser(&socket, &reply) ? 0 : 1;
}

// A null check reinstalls the default, so g_serviceCheck is never a null pointer.
void SetNATServiceCheck(NATServiceCheck check) { g_serviceCheck = check ? check : NotRunning; }

int TestRelayConnectionEx(CString alias, CString& message) {
  if (!g_serviceCheck(kStreamServerService)) {
    message = "ORVEX Stream Server is not running.";
    return 0;
  }
  CRegistry farlink(COrvexConnectDVR::NODE_FARLINK);
  // The current enable and alias are saved for restoring after the test. RelayServerAddress is
  // cleared so the poll below sees only an address written after the signal.
  unsigned int wasEnabled = farlink.ReadIntValue("FarlinkEnabled", 0);
  CString wasAlias = farlink.ReadVStringValue("FarlinkAlias", "");
  farlink.WriteValue("FarlinkEnabled", 1u);
  farlink.WriteValue("FarlinkAlias", static_cast<const char*>(alias));
  farlink.WriteValue("RelayServerAddress", "");
  // Signalled only after all three writes.
  SignalNamedEvent(CNATConnect::EVENT_B077);

  // The supervisor chooses a relay and writes its address back.
  CString relay;
  // A manual-reset event that is never set serves as a 100 ms sleep within the poll.
  HANDLE pause = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  for (int i = 0; i < kRelayAddressPolls; ++i) {
    relay = farlink.ReadVStringValue("RelayServerAddress", "");
    if (!relay.IsEmpty()) break;
    WaitForSingleObject(pause, kRelayAddressPollMs);
  }
  CloseHandle(pause);
  // If no address arrived within the polls, relay stays empty and the host text is still built
  // with an empty relay part.
  unsigned int relayPort = farlink.ReadIntValue("RelayServerPort", 443);

  CDvrSettings settings;
  unsigned int smartSearch = settings.GetIPPortSmartSearch();
  CString host;
  // The host text packs the MAC, the relay and the relay port; for example, relay host R and port
  // 443 give "[T]<MAC>@R:443". SendSocketData then uses the smart-search port as its port.
  host.Format("[T]%s@%s:%d", static_cast<const char*>(GetMacAddress()), static_cast<const char*>(relay),
              static_cast<int>(relayPort));
  int result = SendSocketData(host, static_cast<unsigned short>(smartSearch));
  if (result == 0)
    message = "Connect to ORVEX Server successfully.";
  else if (result == 1)
    message =
        "ORVEX Connect is unable to communicate with the ORVEX Server. Possible causes are that the Server is down "
        "or there are network issues on site. If the problem persists please contact your support department.";
  else
    message = "Failed to connect ORVEX Server.";

  // The saved enable and alias are restored after every outcome. The event is signalled again
  // below so the restored values take effect.
  farlink.WriteValue("FarlinkEnabled", wasEnabled);
  farlink.WriteValue("FarlinkAlias", static_cast<const char*>(wasAlias));
  SignalNamedEvent(CNATConnect::EVENT_B077);
  return result == 0 ? 1 : 0;
}
