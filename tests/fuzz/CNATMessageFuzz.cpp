// Relay messages as the relay sends them: 72-byte messages read from a connection, every
// field read out, and the relayed payload behind them mapped back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "cloud/CNATMessage.h"
#include "cloud/NATFunctions.h"
#include "recorder/CSimpleSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  CSimpleSocket socket;
  socket.SetTimeOut(1000);
  if (!fuzz::Feed(socket, in.data(), in.size())) return 0;
  for (int i = 0; i < 64; ++i) {
    CNATMessage message;
    if (NATReceive(&socket, message.Bytes(), CNATMessage::SIZE, 0) != static_cast<int>(CNATMessage::SIZE)) break;
    char command[5], serial[17], name[33], tiny[4];
    message.GetCommand(command);
    message.GetSerial(serial, sizeof serial);
    message.GetSerial(tiny, sizeof tiny);
    message.GetName(name, sizeof name);
    message.GetName(tiny, sizeof tiny);
    BYTE key[CNATMessage::KEY_LENGTH];
    message.GetKey(key);
    message.GetAddress();
    message.GetValue();
    message.GetEndpointAddress();
    message.GetEndpointPort();
    message.GetRelayPort();
    const bool payload = message.IsCommand("SEND") || message.IsCommand("RECV");
    if (payload) {
      // The announced length of relayed bytes follows, mapped through the substitution.
      unsigned char chunk[4096];
      const DWORD length = message.GetPort();
      const int want = length < sizeof chunk ? static_cast<int>(length) : static_cast<int>(sizeof chunk);
      if (want > 0 && NATReceive(&socket, chunk, want, (message.GetFlags() & CNATMessage::FLAG_SUBSTITUTE_MASK) | (mode & 1)) != want)
        break;
    }
    // What is read must write back the same bytes.
    CNATMessage copy(command);
    if (std::memcmp(copy.Bytes() + 4, message.Bytes() + 4, 4) != 0 && std::strlen(command) == 4) abort();
  }
  return 0;
}
