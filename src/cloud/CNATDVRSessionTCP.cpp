/*
 * Runs one relay tunnel session on its own thread. The thread connects to the relay, announces
 * itself with a REPT message carrying the token and serial, then reads fixed-size CNATMessage
 * commands and dispatches each one. CONR opens a local connection to an allowed port and sends a
 * preamble on the live and data ports. SEND deciphers relay bytes into the local connection, RECV
 * carries local bytes to the relay, and CERC streams local bytes in blocks. A handler that returns
 * false ends the session. m_hEndedEvent is both the socket stop event and the ended flag, so
 * setting it interrupts every blocking socket call.
 */
#include "cloud/CNATDVRSessionTCP.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <vector>

#include "cloud/COrvexConnectDVR.h"
#include "recorder/wire/NATEncrypt.h"
#include "cloud/NATFunctions.h"
#include "common/settings/CDvrSettings.h"
#include "common/settings/CRegistry.h"
#include "common/crypto/OrvexEncryption.h"
#include "compat/threads/Events.h"
#include "compat/system/Logger.h"
#include "compat/threads/Waits.h"
#include "recorder/wire/CSimpleSocket.h"

namespace {

constexpr const char* kAssertSource = "../..//ORVEXCPP/NATTraversal/NATDVRSessionTCP";
// Local ports a session may never reach.
constexpr unsigned int kMemcachedPort = 11211;
constexpr unsigned int kSqlServerPort = 1433;

void AssertAt(int line) { LogOutputLevel(3, kAssertSource, line, "RunSessionThread", "ORVEX Ignored Assert"); }

// Yields 1 when a substitute flag is set; the result goes to NATReceive and NATSend.
int Substitution(DWORD flags) { return (flags & CNATMessage::FLAG_SUBSTITUTE_MASK) ? 1 : 0; }

}  // namespace

// The first two parameters are unused. The ended event is manual-reset and starts unset.
CNATDVRSessionTCP::CNATDVRSessionTCP(unsigned int, unsigned short, unsigned int token, const char* serial,
                                     const char* relayAddress, unsigned short relayPort)
    : CNATDVRSessionBase(relayAddress, relayPort),
      m_hEndedEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_strSerial(serial ? serial : ""),
      m_pThread(nullptr),
      m_nToken(token),
      m_pEncryptor(nullptr),
      m_pDecryptor(nullptr),
      m_nCipherRebuilds(0),
      m_pRelay(nullptr),
      m_pLocal(nullptr) {
  memset(m_aesKey, 0, sizeof m_aesKey);
  memset(m_aesKeyWire, 0, sizeof m_aesKeyWire);
}

CNATDVRSessionTCP::~CNATDVRSessionTCP() {
  StartStop(0);
  CloseHandle(m_hEndedEvent);
  delete m_pEncryptor;
  delete m_pDecryptor;
}

// A second start makes no new thread. A stop with no thread still sets the ended event, so
// IsStopped then reports 1. Always returns 1.
int CNATDVRSessionTCP::StartStop(int start) {
  if (start) {
    if (!m_pThread) {
      m_pThread = new CVThread(m_hEndedEvent);
      m_pThread->StartThread(&SessionThread, this, 4, "ORVEX");
    }
  } else if (m_pThread) {
    // The ended event is also the stop event of both sockets, so every wait ends at once.
    m_pThread->StopThread();
    delete m_pThread;
    m_pThread = nullptr;
  } else {
    SetEvent(m_hEndedEvent);
  }
  return 1;
}

void CNATDVRSessionTCP::SignalEnd() { SetEvent(m_hEndedEvent); }

// The event is manual-reset, so once set it stays set and every later check sees the end.
int CNATDVRSessionTCP::IsStopped() { return WaitForSingleObject(m_hEndedEvent, 0) == WAIT_OBJECT_0 ? 1 : 0; }

bool CNATDVRSessionTCP::Ended() { return IsStopped() != 0; }

// A repeated wire key reuses both ciphers and their running state. A new key is decoded by
// NATDecrypt into m_aesKey, and fresh ciphers replace the old ones.
void CNATDVRSessionTCP::SetupOrvexCryption(const char* key) {
  if (m_pEncryptor && m_pDecryptor && memcmp(key, m_aesKeyWire, sizeof m_aesKeyWire) == 0) return;
  memcpy(m_aesKeyWire, key, sizeof m_aesKeyWire);
  NATDecrypt(m_aesKeyWire, sizeof m_aesKeyWire, m_aesKey);
  delete m_pEncryptor;
  delete m_pDecryptor;
  m_pEncryptor = new OrvexEncryption(m_aesKey, sizeof m_aesKey);
  m_pDecryptor = new OrvexDecryption(m_aesKey, sizeof m_aesKey);
  ++m_nCipherRebuilds;
}

// The caller owns the returned socket. A failed connect returns null, and RunSessionThread then
// ends the session at once.
CSimpleSocket* CNATDVRSessionTCP::ConnectToServer() {
  auto* socket = new CSimpleSocket();
  socket->SetRecvBufSize(SOCKET_BUFFER);
  socket->SetSendBufSize(SOCKET_BUFFER);
  socket->SetTimeOut(RELAY_TIMEOUT);
  socket->SetPumpingMessages(0);
  socket->SetStopEvent(m_hEndedEvent);
  if (!socket->Connect(m_strRelayAddress, m_nRelayPort)) {
    delete socket;
    return nullptr;
  }
  CNATMessage rept("REPT");
  rept.SetValue(m_nToken);
  rept.SetSerial(m_strSerial);
  socket->Send(rept.Bytes(), CNATMessage::SIZE, 0);
  return socket;
}

// Allows a port only if it equals one of the PORT_COUNT configured ports, read from the registry
// with the default as fallback, whose Enabled value is nonzero (default 1). Every matching entry
// is tried, so one disabled entry does not block another that is enabled for the same port. Ports
// 11211 and 1433 are always refused.
bool CNATDVRSessionTCP::IsPortAllowed(unsigned int port) {
  if (port < 1 || port > 65535 || port == kMemcachedPort || port == kSqlServerPort) return false;
  CRegistry ports(COrvexConnectDVR::NODE_IPPORTS);
  for (long i = 0; i < COrvexConnectDVR::PORT_COUNT; ++i) {
    const unsigned int p =
        ports.ReadIntValue(COrvexConnectDVR::GetPortName(i, "", ""), static_cast<unsigned int>(COrvexConnectDVR::GetDefaultPort(i)));
    if (p != port) continue;
    if (ports.ReadIntValue(COrvexConnectDVR::GetPortName(i, "Enabled", ""), 1)) return true;
  }
  return false;
}

bool CNATDVRSessionTCP::ConnectLocal(CSimpleSocket& socket, unsigned int port) {
  return socket.Connect("127.0.0.1", port) != 0;
}

void CNATDVRSessionTCP::GetPreamblePorts(unsigned int& live, unsigned int& data) {
  CDvrSettings settings;
  live = settings.GetIPPortLive();
  data = settings.GetIPPortData();
}

// Only requests of 1000..1799999 ms are kept: 30000 stays 30000, while 500 or 0 becomes
// LOCAL_TIMEOUT.
unsigned int CNATDVRSessionTCP::LocalTimeOut(DWORD requested) {
  return requested >= 1000 && requested <= 1799999 ? requested : LOCAL_TIMEOUT;
}

unsigned int CNATDVRSessionTCP::SessionThread(void* self) {
  static_cast<CNATDVRSessionTCP*>(self)->RunSessionThread();
  return 0;
}

// The ended event is set before the sockets are freed, so nothing waits on a socket that is being
// deleted.
void CNATDVRSessionTCP::RunSessionThread() {
  m_pRelay = ConnectToServer();
  if (m_pRelay) {
    CNATMessage msg;
    while (!Ended()) {
      // A short or failed read ends the session.
      if (NATReceive(m_pRelay, msg.Bytes(), CNATMessage::SIZE, 0) != static_cast<int>(CNATMessage::SIZE)) break;
      // An unknown command leaves go false and ends the session.
      bool go = false;
      if (msg.IsCommand("CONR"))
        go = OnCONR(msg);
      else if (msg.IsCommand("SEND"))
        go = OnSEND(msg);
      else if (msg.IsCommand("RECV"))
        go = OnRECV(msg);
      else if (msg.IsCommand("CERC"))
        go = OnCERC(msg);
      if (!go) break;
    }
  }
  SetEvent(m_hEndedEvent);
  delete m_pLocal;
  m_pLocal = nullptr;
  delete m_pRelay;
  m_pRelay = nullptr;
  // A copy: the call may delete the session and with it the member.
  if (auto ended = m_onThreadEnd) ended(this);
}

// A new CONR drops any earlier local connection first.
bool CNATDVRSessionTCP::OnCONR(const CNATMessage& msg) {
  delete m_pLocal;
  m_pLocal = nullptr;
  const unsigned int port = msg.GetPort();
  if (!AllowLocalPort(port)) {
    LogOutputLevel(4, __FILE__, __LINE__, __func__, "Relay session refused local port %u", port);
    return false;
  }
  m_pLocal = new CSimpleSocket();
  m_pLocal->SetSendBufSize(SOCKET_BUFFER);
  m_pLocal->SetRecvBufSize(SOCKET_BUFFER);
  m_pLocal->SetTimeOut(LocalTimeOut(msg.GetValue()));
  m_pLocal->SetPumpingMessages(0);
  m_pLocal->SetStopEvent(m_hEndedEvent);
  if (!ConnectLocal(*m_pLocal, port)) return false;
  unsigned int livePort = 0, dataPort = 0;
  GetPreamblePorts(livePort, dataPort);
  const DWORD clientIP = msg.GetEndpointAddress();
  const WORD clientPort = msg.GetEndpointPort();
  // The live port gets 14 bytes: 2, 2, the client IP low byte first, the port low byte first, four
  // zero bytes, then 3, 3. IP 0x0A000001 gives bytes 01 00 00 0A.
  if (port == livePort) {
    unsigned char preamble[14] = {2, 2};
    for (int i = 0; i < 4; ++i) preamble[2 + i] = BYTE(clientIP >> (8 * i));
    preamble[6] = BYTE(clientPort);
    preamble[7] = BYTE(clientPort >> 8);
    preamble[12] = 3;
    preamble[13] = 3;
    return m_pLocal->Send(preamble, sizeof preamble, 0) == static_cast<int>(sizeof preamble);
  }
  // The data port gets the port as five zero-padded digits and then the dotted IP, high byte
  // first: port 80 with IP 0x0A000001 gives "0008010.0.0.1".
  if (port == dataPort) {
    char text[32];
    int n = snprintf(text, sizeof text, "%05hu%d.%d.%d.%d", clientPort, int(clientIP >> 24), int((clientIP >> 16) & 255),
                     int((clientIP >> 8) & 255), int(clientIP & 255));
    return m_pLocal->Send(text, n, 0) == n;
  }
  // Other allowed ports get no preamble.
  return true;
}

// The byte count comes from the port field. The key is applied before the local connection is
// checked.
bool CNATDVRSessionTCP::OnSEND(const CNATMessage& msg) {
  BYTE key[CNATMessage::KEY_LENGTH];
  msg.GetKey(key);
  SetupOrvexCryption(reinterpret_cast<const char*>(key));
  if (!m_pLocal) {
    AssertAt(172);
    return false;
  }
  const int length = static_cast<int>(msg.GetPort());
  // A count above INT_MAX turns negative in the cast and is refused, as is anything above
  // MAX_TRANSFER.
  if (length < 0 || length > MAX_TRANSFER) return false;
  std::vector<unsigned char> buffer(std::min(length, TRANSFER_CHUNK));
  // Whole cipher blocks are independent, so chunks that are multiples of 16 bytes decipher
  // exactly as the whole payload would; only the last chunk carries the tail.
  for (int done = 0; done < length;) {
    const int n = std::min(length - done, TRANSFER_CHUNK);
    if (NATReceive(m_pRelay, buffer.data(), n, Substitution(msg.GetFlags())) != n) return false;
    m_pDecryptor->ProcessString(buffer.data(), static_cast<unsigned long>(n));
    if (m_pLocal->Send(buffer.data(), n, 0) != n) return false;
    done += n;
  }
  return true;
}

// Works in three modes. A poll with no local data pending answers with a 14-byte encrypted
// placeholder. A positive length sends exactly that many bytes. A zero or negative length streams
// until one side ends.
bool CNATDVRSessionTCP::OnRECV(const CNATMessage& msg) {
  BYTE key[CNATMessage::KEY_LENGTH];
  msg.GetKey(key);
  SetupOrvexCryption(reinterpret_cast<const char*>(key));
  if (!m_pLocal) {
    AssertAt(247);
    return false;
  }
  const int sub = Substitution(msg.GetFlags());
  const int length = static_cast<int>(msg.GetPort());
  if ((msg.GetFlags() & CNATMessage::FLAG_POLL) && !m_pLocal->HasRecvData()) {
    // The array holds 15 bytes with the terminator, but only 14 are encrypted and sent.
    unsigned char empty[] = "[[0000000000]]";
    m_pEncryptor->ProcessString(empty, 14);
    return NATSend(m_pRelay, empty, 14, sub) == 14;
  }
  if (length > MAX_TRANSFER) return false;
  if (length >= 1) {
    std::vector<unsigned char> buffer(std::min(length, TRANSFER_CHUNK));
    for (int done = 0; done < length;) {
      const int n = std::min(length - done, TRANSFER_CHUNK);
      if (m_pLocal->Receive(buffer.data(), n, 0, 0) != n) return false;
      m_pEncryptor->ProcessString(buffer.data(), static_cast<unsigned long>(n));
      if (NATSend(m_pRelay, buffer.data(), n, sub) != n) return false;
      done += n;
    }
    return true;
  }
  // Continuous: the local port's bytes stream to the relay until either side closes or fails.
  // The relay is watched for its end only (what a client sends now is left unread): a client
  // that left must free the session even while the local port stays silent.
  unsigned char chunk[STREAM_CHUNK];
  while (!Ended()) {
    pollfd sides[2] = {{static_cast<int>(*m_pLocal), POLLIN, 0}, {static_cast<int>(*m_pRelay), POLLRDHUP, 0}};
    // The finite wait lets the loop notice a set ended event even while both sides are silent.
    if (poll(sides, 2, STREAM_IDLE_WAIT) < 0 && errno != EINTR) return false;
    if (sides[1].revents & (POLLRDHUP | POLLERR | POLLHUP | POLLNVAL)) return false;
    if (!sides[0].revents) continue;
    const int n = m_pLocal->ReceiveChunk(chunk, sizeof chunk, 0);
    if (n < 0) return false;
    // A read of zero bytes sends nothing and goes back to polling.
    if (n > 0 && NATSend(m_pRelay, chunk, n, sub) != n) return false;
  }
  // Streaming never succeeds, so the session always ends when the stream stops.
  return false;
}

// Gathers CONTINUOUS_BLOCK bytes before each encrypt-and-send, and sends through m_pRelay->Send,
// with no substitution flag. The session ends once the local side closes or fails.
bool CNATDVRSessionTCP::OnCERC(const CNATMessage& msg) {
  BYTE key[CNATMessage::KEY_LENGTH];
  msg.GetKey(key);
  SetupOrvexCryption(reinterpret_cast<const char*>(key));
  if (!m_pLocal) {
    AssertAt(275);
    return false;
  }
  unsigned char block[CONTINUOUS_BLOCK];
  while (!Ended()) {
    int have = 0;
    bool closed = false;
    while (have < CONTINUOUS_BLOCK && !Ended()) {
      const int n = m_pLocal->ReceiveChunk(block + have, CONTINUOUS_BLOCK - have, 0);
      // An error is handled as a close: what has arrived is still sent, and then the session ends.
      if (n <= 0) {
        closed = true;
        break;
      }
      have += n;
    }
    // A last block shorter than 512 bytes still carries the end of the local reply.
    if (have > 0) {
      m_pEncryptor->ProcessString(block, static_cast<unsigned long>(have));
      if (m_pRelay->Send(block, have, 0) != have) return false;
    }
    if (closed) return false;
  }
  return false;
}
