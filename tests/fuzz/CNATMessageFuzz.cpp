// Relay messages as the relay sends them, read the way the two relay connections read
// them: the control connection takes 8 bytes first ("HKSD" heartbeats end there), a session
// takes whole 72-byte messages, with the relayed payload of "SEND"/"RECV" behind them. Every
// field is read out, and what is read must write back the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "cloud/CNATDVRSessionTCP.h"
#include "recorder/wire/CNATMessage.h"
#include "cloud/NATFunctions.h"
#include "recorder/wire/CSimpleSocket.h"

namespace {

void ReadFields(const CNATMessage& message) {
  char command[5], serial[17], name[33], tiny[4];
  message.GetCommand(command);
  message.GetSerial(serial, sizeof serial);
  message.GetSerial(tiny, sizeof tiny);
  message.GetName(name, sizeof name);
  message.GetName(tiny, sizeof tiny);
  BYTE key[CNATMessage::KEY_LENGTH];
  message.GetKey(key);
  message.GetAddress();
  message.GetEndpointAddress();
  message.GetEndpointPort();
  message.GetRelayPort();
  CNATDVRSessionTCP::LocalTimeOut(message.GetValue());

  CNATMessage copy(command);
  copy.SetAddress(message.GetAddress());
  copy.SetPort(message.GetPort());
  copy.SetValue(message.GetValue());
  copy.SetFlags(message.GetFlags());
  copy.SetKey(key);
  if (std::strlen(command) == 4 && std::memcmp(copy.Bytes() + 4, message.Bytes() + 4, 36) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  CSimpleSocket socket;
  if (!fuzz::Feed(socket, in.data(), in.size())) return 0;
  const bool control = mode & 2;
  for (int i = 0; i < 64; ++i) {
    CNATMessage message;
    if (control) {
      if (NATReceive(&socket, message.Bytes(), 8, 0) != 8) break;
      if (message.IsCommand("HKSD")) continue;
      if (NATReceive(&socket, message.Bytes() + 8, CNATMessage::SIZE - 8, 0) != static_cast<int>(CNATMessage::SIZE - 8))
        break;
    } else if (NATReceive(&socket, message.Bytes(), CNATMessage::SIZE, 0) != static_cast<int>(CNATMessage::SIZE)) {
      break;
    }
    ReadFields(message);
    if (!control && (message.IsCommand("SEND") || message.IsCommand("RECV"))) {
      const int length = static_cast<int>(message.GetPort());
      if (length < 0 || length > CNATDVRSessionTCP::MAX_TRANSFER) break;
      unsigned char chunk[4096];
      const int want = length < static_cast<int>(sizeof chunk) ? length : static_cast<int>(sizeof chunk);
      const int substitute = (message.GetFlags() & CNATMessage::FLAG_SUBSTITUTE_MASK) || (mode & 1) ? 1 : 0;
      if (want > 0 && NATReceive(&socket, chunk, want, substitute) != want) break;
    }
  }
  return 0;
}
