// Stand-ins of the relay link functions for this suite until the library provides them.
#include <cstring>

#include "cloud/CNATMessage.h"
#include "cloud/NATEncrypt.h"
#include "cloud/RelayLinkImports.h"
#include "common/CRegistry.h"
#include "common/MacAddress.h"
#include "recorder/CSimpleSocket.h"

// With substitute zero the bytes are sent as given; otherwise they are encrypted into a local
// buffer of len bytes, which is sent instead, and the result is the socket's Send return.
int NATSend(CSimpleSocket* socket, void* data, int len, int substitute) {
  if (!substitute) return socket->Send(data, len, 0);
  std::vector<unsigned char> copy(static_cast<size_t>(len));
  NATEncrypt(static_cast<unsigned char*>(data), len, copy.data());
  return socket->Send(copy.data(), len, 0);
}

// Decrypts the buffer in place after the read when substitute is set; the byte count returned is
// the one Receive reported.
int NATReceive(CSimpleSocket* socket, void* buf, int len, int substitute) {
  int n = socket->Receive(buf, len, 0, 0);
  if (substitute) NATDecrypt(static_cast<unsigned char*>(buf), len, static_cast<unsigned char*>(buf));
  return n;
}

// Same steps as NATReceive, with the read done by the socket's ReceiveChunk.
int NATReceiveChunk(CSimpleSocket* socket, void* buf, int len, int substitute) {
  int n = socket->ReceiveChunk(buf, len, 0);
  if (substitute) NATDecrypt(static_cast<unsigned char*>(buf), len, static_cast<unsigned char*>(buf));
  return n;
}

// The DVRGUID registry value is kept only when it is non-empty and at most 12 characters; an empty
// or 13-character value is replaced by the MAC address text.
CString NATGetSerial() {
  CRegistry reg(2);
  CString serial = reg.ReadVStringValue("DVRGUID", "");
  if (serial.IsEmpty() || serial.GetLength() > 12) serial = GetMacAddress();
  return serial;
}

CString NATGetLocalIP() { return "127.0.0.1"; }

// Returns 0 on a failed connect or a short send or receive of the TEST message. Reads use a
// 10-second timeout and no message pumping.
int TestRelayConnection(const char* host, int port, const char* serial) {
  CSimpleSocket socket;
  socket.SetTimeOut(10000);
  socket.SetPumpingMessages(0);
  if (!socket.Connect(host, static_cast<unsigned int>(port))) return 0;
  CNATMessage msg("TEST");
  msg.SetSerial(serial);
  if (socket.Send(msg.Bytes(), CNATMessage::SIZE, 0) != static_cast<int>(CNATMessage::SIZE)) return 0;
  CNATMessage back;
  if (socket.Receive(back.Bytes(), CNATMessage::SIZE, 0, 0) != static_cast<int>(CNATMessage::SIZE)) return 0;
  // Without a serial, any full reply counts as success. Otherwise up to 16 bytes of the reply,
  // starting at offset 24, must equal the serial.
  if (!serial) return 1;
  return strncmp(reinterpret_cast<const char*>(back.Bytes() + 24), serial, 16) == 0 ? 1 : 0;
}
