// A relay tunnel session fed by the relay: "CONR", "SEND", "RECV", "CERC" and whatever else
// arrives, with the payloads behind them. The relay is a socket pair that delivers the input
// and then closes; a "CONR" never reaches a real port: it gets a socket pair of its own whose
// peer has written the local service's bytes and closed.
//
// Input: one byte of flags (bit 0: every local port refused), two bytes of length (little
// endian) and that many bytes the local service sends, then the relay's bytes.
#include <cstdint>

#include "FuzzSupport.h"
#include "cloud/CNATDVRSessionTCP.h"
#include "recorder/wire/CSimpleSocket.h"

namespace {

constexpr unsigned int kLivePort = 22802;
constexpr unsigned int kDataPort = 22801;

class FuzzSession : public CNATDVRSessionTCP {
 public:
  FuzzSession(bool refuse, const uint8_t* local, size_t localSize, const uint8_t* relay, size_t relaySize)
      : CNATDVRSessionTCP(0, 0, 1, "FUZZ", "127.0.0.1", 1),
        m_refuse(refuse),
        m_local(local),
        m_localSize(localSize),
        m_relay(relay),
        m_relaySize(relaySize) {}

  void Run() { RunSessionThread(); }

 protected:
  CSimpleSocket* ConnectToServer() override {
    auto* socket = new CSimpleSocket();
    socket->SetPumpingMessages(0);
    if (!fuzz::Feed(*socket, m_relay, m_relaySize)) {
      delete socket;
      return nullptr;
    }
    return socket;
  }
  bool AllowLocalPort(unsigned int port) override { return !m_refuse && port >= 1 && port <= 65535; }
  // The session has set the local socket's time-out already.
  bool ConnectLocal(CSimpleSocket& socket, unsigned int) override {
    return fuzz::Feed(socket, m_local, m_localSize, socket.GetTimeOut());
  }
  void GetPreamblePorts(unsigned int& live, unsigned int& data) override {
    live = kLivePort;
    data = kDataPort;
  }

 private:
  bool m_refuse;
  const uint8_t* m_local;
  size_t m_localSize;
  const uint8_t* m_relay;
  size_t m_relaySize;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  size_t localSize = in.Byte();
  localSize |= size_t(in.Byte()) << 8;
  if (localSize > in.size()) localSize = in.size();
  FuzzSession session(flags & 1, in.data(), localSize, in.data() + localSize, in.size() - localSize);
  session.Run();
  return 0;
}
