/*
 * Wraps a non-blocking IPv4 TCP socket whose blocking-style calls wait in 100 ms poll slices,
 * checking a stop event and a time-out between slices. Connect either connects directly or, for
 * "[T]", "[U]" and "[F]" hosts, runs TUNTraversal. TUNTraversal connects to the relay, exchanges
 * 72-byte CNATMessage handshakes and builds session ciphers from a fresh random key. Transfer is
 * the common path for sending and receiving: it holds the busy flag, frames and enciphers tunnel
 * payloads, and loops through TransferChunk until every byte has moved. Failures close the socket
 * and record the cause through SetSocketError, where callers read it as the last error.
 */
#include "recorder/wire/CSimpleSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <cryptopp/osrng.h>

#include "recorder/wire/CNATMessage.h"
#include "recorder/wire/NATEncrypt.h"
#include "common/crypto/OrvexEncryption.h"
#include "compat/time/Clocks.h"
#include "compat/threads/Events.h"
#include "compat/threads/Handles.h"
#include "compat/system/Logger.h"
#include "compat/threads/Waits.h"
#include "compat/system/Winsock.h"
#include "recorder/wire/CHostAddressParser.h"
#include "recorder/wire/CWSAHelper.h"

namespace {

// Each wait returns at least every 100 ms, so the stop and time-out checks run between waits.
constexpr int kPollSliceMs = 100;
// A keep-alive record: these 12 bytes (the text and its NUL) as a read of their own.
constexpr char kKeepAlive[12] = "$KEEPALIVE$";
// With up to 128 reads of 8192 bytes, Close drains at most 1 MiB.
constexpr int kDrainChunk = 8192;
// Close drains a peer that already ended its side; a peer that keeps sending is cut off.
constexpr int kMaxDrainReads = 128;
// Source position the system's own assertion lines carry.
constexpr const char* kAssertSource = "../Common/SimpleSocket";

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

void SleepMs(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep writes the time still remaining into ts, so an interrupted sleep resumes with only
  // the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// A tick for "last activity" and progress marks; never 0, which means "never".
ULONGLONG Now() {
  ULONGLONG t = GetTickCount();
  return t ? t : 1;
}

bool GetIntOption(int fd, int level, int name, int& value) {
  socklen_t length = sizeof value;
  // With no descriptor this returns false without calling getsockopt and leaves value unchanged.
  return fd >= 0 && getsockopt(fd, level, name, &value, &length) == 0;
}

void AssertAt(int line, const char* function) {
  // Only logs at level 3; execution carries on.
  LogOutputLevel(3, kAssertSource, line, function, "ORVEX Ignored Assert");
}

// Holds the busy flag of a transfer for its scope.
class BusyHold {
 public:
  // exchange stores 1 and returns the previous value. Only a hold that found 0 clears the flag
  // again, so a refused second hold leaves the first holder's flag set.
  explicit BusyHold(std::atomic<int>& flag) : m_flag(flag), m_held(flag.exchange(1) == 0) {}
  ~BusyHold() {
    if (m_held) m_flag.store(0);
  }
  BusyHold(const BusyHold&) = delete;
  BusyHold& operator=(const BusyHold&) = delete;
  bool Held() const { return m_held; }

 private:
  std::atomic<int>& m_flag;
  bool m_held;
};

}  // namespace

CSimpleSocket::CSimpleSocket() : m_bBusy(0) {
  // ResetFields nulls m_hStopEvent, so the event has to be created after it.
  ResetFields();
  m_hStopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_hWaitArray[0] = m_hStopEvent;
}

CSimpleSocket::~CSimpleSocket() { ReleaseAll(); }

// Assigns defaults without releasing anything, so callers release first; Initialize calls
// ReleaseAll before it.
void CSimpleSocket::ResetFields() {
  m_hSocket = -1;
  m_nTimeOut = DEFAULT_TIMEOUT;
  m_bBusy.store(0);
  m_bPumpingProgressMessage = 0;
  m_bPumpingMessages = 1;
  m_hStopEvent = nullptr;
  m_bHadTimeOut = 0;
  m_pszRemoteHost = nullptr;
  m_dwRemoteIP = 0;
  m_nRemotePort = 0;
  m_bClosedByRemotePeer = 0;
  m_nKeepAlivePackets = 0;
  m_nLastActivity = 0;
  m_hWaitArray[0] = nullptr;
  m_bUDP = 0;
  m_bTunnel = 0;
  m_bContinueTransfer = 0;
  m_bWaitPingEnabled = 0;
  m_nWaitPingTime = 15000;
  m_nWaitPingCount = 3;
  m_pEncryptor = nullptr;
  m_pDecryptor = nullptr;
  memset(m_aesKey, 0, sizeof m_aesKey);
  memset(m_aesKeyWire, 0, sizeof m_aesKeyWire);
}

void CSimpleSocket::ReleaseAll() {
  // The qualified call binds to this class's Close whether or not a derived class overrides it.
  CSimpleSocket::Close();
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  m_hStopEvent = nullptr;
  m_hWaitArray[0] = nullptr;
  FreeRemoteHost();
  delete m_pEncryptor;
  delete m_pDecryptor;
  m_pEncryptor = nullptr;
  m_pDecryptor = nullptr;
}

// Returns the object to its freshly constructed state, including a new stop event.
void CSimpleSocket::Initialize() {
  ReleaseAll();
  ResetFields();
  m_hStopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_hWaitArray[0] = m_hStopEvent;
}

// Unlike ReleaseAll, this keeps the ciphers, keys and other settings. The stop event is closed and
// not recreated, so no stop is seen until SetStopEvent supplies one.
void CSimpleSocket::Uninitialize() {
  Close();
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  m_hStopEvent = nullptr;
  m_hWaitArray[0] = nullptr;
  FreeRemoteHost();
  m_dwRemoteIP = 0;
}

// The socket keeps its own duplicate of the handle, so the caller may close h. A null h or a
// failed duplicate leaves the socket without a stop event.
void CSimpleSocket::SetStopEvent(void* h) {
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  m_hStopEvent = nullptr;
  if (h) {
    HANDLE duplicate = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS))
      m_hStopEvent = duplicate;
  }
  m_hWaitArray[0] = m_hStopEvent;
}

int CSimpleSocket::GetRecvBufSize() {
  int size = 0;
  return GetIntOption(m_hSocket, SOL_SOCKET, SO_RCVBUF, size) ? size : 0;
}

void CSimpleSocket::SetRecvBufSize(int size) {
  // The setter creates the socket first so the size applies before connecting. Connect keeps that
  // socket because it closes only a descriptor that already has a peer.
  if (AllocateSocket()) setsockopt(m_hSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

int CSimpleSocket::GetSendBufSize() {
  int size = 0;
  return GetIntOption(m_hSocket, SOL_SOCKET, SO_SNDBUF, size) ? size : 0;
}

void CSimpleSocket::SetSendBufSize(int size) {
  if (AllocateSocket()) setsockopt(m_hSocket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

int CSimpleSocket::IsNagleEnabled() {
  int noDelay = 0;
  // Nagle is enabled exactly when TCP_NODELAY is 0; with no socket the answer is 0.
  return GetIntOption(m_hSocket, IPPROTO_TCP, TCP_NODELAY, noDelay) && noDelay == 0;
}

void CSimpleSocket::SetNagleEnabled(int on) {
  int noDelay = on ? 0 : 1;
  // Unlike the buffer-size setters, this does not create a socket.
  if (m_hSocket >= 0) setsockopt(m_hSocket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

int CSimpleSocket::IsLocalHost() { return m_dwRemoteIP == INADDR_LOOPBACK; }

void CSimpleSocket::SetContinueTransferFlag(int on) {
  int was = m_bContinueTransfer;
  m_bContinueTransfer = on;
  // A "CERC" relay message is sent only when the flag switches from off to on in tunnel mode. It
  // goes with framed 0, so it gets no "SEND" header and no encryption. From then on, Transfer
  // skips the per-transfer framing.
  if (on && !was && m_bTunnel) {
    CNATMessage message("CERC");
    message.SetValue(1);
    message.SetKey(m_aesKeyWire);
    Transfer(1, message.Bytes(), CNATMessage::SIZE, 0, 0, 0);
  }
}

bool CSimpleSocket::StopSignalled() {
  if (!m_hStopEvent) return false;
  int fd = EventDescriptor(m_hStopEvent);
  // With no pollable descriptor, this falls back to a zero-length wait on the manual-reset event.
  if (fd < 0) return WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0;
  // Looked at without consuming it, so every wait of the socket sees the same stop.
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

int CSimpleSocket::Poll(short events) {
  if (m_hSocket < 0) return -1;
  // When no stop event exists, EventDescriptor's negative result drops the second entry. A stop
  // that fires ends the slice early, usually with no socket events set.
  struct pollfd fds[2] = {{m_hSocket, events, 0}, {EventDescriptor(m_hStopEvent), POLLIN, 0}};
  nfds_t count = fds[1].fd >= 0 ? 2 : 1;
  int rc = poll(fds, count, kPollSliceMs);
  // EINTR counts as an empty slice (0); any other poll error gives -1.
  if (rc < 0) return errno == EINTR ? 0 : -1;
  if (fds[0].revents & POLLNVAL) return -1;
  return fds[0].revents;
}

int CSimpleSocket::WaitConnect() {
  int revents = Poll(POLLIN | POLLOUT);
  if (revents <= 0) return revents;
  int error = 0;
  socklen_t length = sizeof error;
  // After readiness, SO_ERROR holds the outcome of the non-blocking connect. A pending error is
  // moved into errno and reported as -1.
  if (getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    errno = error;
    return -1;
  }
  if (revents & POLLERR) return -1;
  // Readable but not writable counts as not yet connected, so the caller keeps waiting.
  return (revents & POLLOUT) ? 1 : 0;
}

int CSimpleSocket::WaitRead() {
  int revents = Poll(POLLIN);
  if (revents <= 0) return revents;
  // Hang-up and error count as ready, so the recv that follows reports the end or the error.
  return (revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

int CSimpleSocket::WaitWrite() {
  int revents = Poll(POLLOUT);
  if (revents <= 0) return revents;
  return (revents & (POLLOUT | POLLHUP | POLLERR)) ? 1 : 0;
}

int CSimpleSocket::IsUDPConnect(const char* host) {
  return host && (strncmp(host, "[U]", 3) == 0 || strncmp(host, "[F]", 3) == 0);
}

int CSimpleSocket::IsTUNConnect(const char* host) { return host && strncmp(host, "[T]", 3) == 0; }

int CSimpleSocket::IsForceUdpConnect(const char* host) { return host && strncmp(host, "[F]", 3) == 0; }

// An existing descriptor is returned untouched. A new one has its time-out and peer-closed flags
// cleared, is made non-blocking with Nagle off, and is marked close-on-exec.
int CSimpleSocket::AllocateSocket() {
  if (m_hSocket >= 0) return 1;
  m_bHadTimeOut = 0;
  m_bClosedByRemotePeer = 0;
  m_hSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_hSocket < 0) return 0;
  fcntl(m_hSocket, F_SETFL, fcntl(m_hSocket, F_GETFL) | O_NONBLOCK);
  SetNagleEnabled(0);
  return 1;
}

void CSimpleSocket::FreeRemoteHost() {
  free(m_pszRemoteHost);
  m_pszRemoteHost = nullptr;
}

void CSimpleSocket::SetRemote(const char* host, DWORD ipv4, unsigned int port) {
  FreeRemoteHost();
  // A null host is stored as "", so after a successful strdup the remote host is non-null;
  // IsNeedReconnect treats a null host as needing a reconnect.
  m_pszRemoteHost = strdup(host ? host : "");
  m_dwRemoteIP = ipv4;
  m_nRemotePort = port;
}

int CSimpleSocket::Connect(const char* host, unsigned int port) {
  if (!host) {
    SetSocketError(WSAEINVAL);
    return 0;
  }
  int udp = IsUDPConnect(host);
  int tunnel = IsTUNConnect(host);
  IsForceUdpConnect(host);
  // A descriptor still connected from before would only make connect fail.
  if (m_hSocket >= 0) {
    struct sockaddr_storage peer;
    socklen_t length = sizeof peer;
    // getpeername succeeds only on a connected descriptor. An unconnected one, such as one made by
    // a buffer-size setter, is kept along with its options.
    if (getpeername(m_hSocket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) Close();
  }
  if (!AllocateSocket()) {
    SetSocketError(errno);
    return 0;
  }
  if (!udp && !tunnel) {
    m_bTunnel = 0;
    return ConnectTCP(host, port);
  }
  // The "[U]" and "[F]" forms also take the relay tunnel over TCP, and m_bUDP stays 0 so
  // TransferRaw keeps moving data. For example, "[U]cam@relay:443" passes "cam@relay:443" on.
  m_bTunnel = 1;
  m_bUDP = 0;
  return TUNTraversal(host + 3, port);
}

int CSimpleSocket::ConnectTCP(const char* host, unsigned int port) {
  // The start tick is taken before name resolution, so the time resolution takes counts against
  // the connect time-out.
  ULONGLONG start = Now();
  if (!AllocateSocket()) {
    int error = errno;
    Close();
    SetSocketError(error);
    return 0;
  }
  struct in_addr address;
  {
    CWSAHelperLock lock;
    struct hostent* entry = gethostbyname(host);
    if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list[0]) {
      // An answer that is not IPv4, or has no address, is reported as NO_ADDRESS; a failed lookup
      // is reported with h_errno.
      int error = entry ? NO_ADDRESS : h_errno;
      Close();
      SetSocketError(error);
      return 0;
    }
    memcpy(&address, entry->h_addr_list[0], sizeof address);
  }
  struct sockaddr_in target;
  memset(&target, 0, sizeof target);
  target.sin_family = AF_INET;
  // The port is cut to 16 bits, so 70000 connects to 4464.
  target.sin_port = htons(static_cast<uint16_t>(port));
  target.sin_addr = address;

  bool connected = false;
  int error = 0;
  if (connect(m_hSocket, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    error = EINPROGRESS;
    // Each pass checks, in order: stop, one readiness slice, the time-out and peer-closed flags,
    // the overall time-out since start (0 means no limit), and finally a hard error.
    for (;;) {
      if (StopSignalled()) break;
      int ready = WaitConnect();
      if (ready == 1) {
        connected = true;
        break;
      }
      if (m_bHadTimeOut || m_bClosedByRemotePeer) break;
      if (m_nTimeOut && Now() - start >= m_nTimeOut) break;
      if (ready == -1) break;
    }
  } else {
    error = errno;
  }
  if (!connected) {
    Close();
    SetSocketError(error);
    return 0;
  }
  // The host text is stored as given. For a tunnel this is the relay's dotted address, which
  // IsConnected and IsNeedReconnect compare against.
  SetRemote(host, ntohl(address.s_addr), port);
  return 1;
}

int CSimpleSocket::Attach(int fd, int withPeer) {
  // Attach takes ownership of fd after releasing any previous descriptor. Without withPeer, the
  // remote host stays null, so IsNeedReconnect returns 1.
  Close();
  if (fd < 0) return 0;
  m_hSocket = fd;
  m_bHadTimeOut = 0;
  m_bClosedByRemotePeer = 0;
  m_bTunnel = 0;
  m_bUDP = 0;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (withPeer) {
    struct sockaddr_in peer;
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET) {
      char dotted[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
      SetRemote(dotted, ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port));
    }
  }
  return 1;
}

// Hands the descriptor back without closing it; the ciphers and the tunnel flag are left as they
// are.
int CSimpleSocket::Detach() {
  int fd = m_hSocket;
  m_hSocket = -1;
  FreeRemoteHost();
  m_dwRemoteIP = 0;
  m_bContinueTransfer = 0;
  m_nLastActivity = 0;
  return fd;
}

int CSimpleSocket::TransferRaw(int send, void* buf, int len, int flags) {
  // While m_bUDP is set nothing moves, and the 0 returned here reads as a closed peer to
  // TransferLoop.
  if (m_bUDP) return 0;
  // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
  if (send) return static_cast<int>(::send(m_hSocket, buf, len, flags | MSG_NOSIGNAL));
  return static_cast<int>(::recv(m_hSocket, buf, len, flags));
}

// Makes one send or recv. On would-block, it waits until the socket is ready, a stop arrives or
// the time-out passes, then retries once; a would-block from that retry goes back to the caller.
int CSimpleSocket::TransferChunk(int send, void* buf, int len, int flags, int) {
  if (len < 1) return 0;
  int moved = TransferRaw(send, buf, len, flags);
  if (moved >= 0) {
    if (moved > 0) m_nLastActivity = Now();
    return moved;
  }
  if (!WouldBlock(errno)) return -1;
  ULONGLONG start = Now();
  for (;;) {
    if (StopSignalled()) break;
    if ((send ? WaitWrite() : WaitRead()) != 0) break;
    if (m_nTimeOut && Now() - start >= m_nTimeOut) break;
  }
  moved = TransferRaw(send, buf, len, flags);
  if (moved > 0) {
    m_bHadTimeOut = 0;
    m_nLastActivity = Now();
  }
  return moved;
}

int CSimpleSocket::TransferLoop(int send, void* buf, int len, int flags) {
  unsigned char* bytes = static_cast<unsigned char*>(buf);
  int total = 0;
  int error = 0;
  bool failed = false;
  ULONGLONG lastProgress = Now();
  while (total < len) {
    // A time-out flag left set by an earlier call ends this one before any byte moves.
    if (m_bHadTimeOut) {
      error = WSAETIMEDOUT;
      failed = true;
      break;
    }
    int moved = TransferChunk(send, bytes + total, len - total, flags, 0);
    // errno is saved at once because the later StopSignalled and Now calls may change it.
    int chunkError = errno;
    if (moved == 0 || (moved < 0 && !WouldBlock(chunkError))) {
      m_bClosedByRemotePeer = 1;
      error = moved == 0 ? WSAECONNABORTED : chunkError;
      failed = true;
      break;
    }
    if (moved < 0) {
      // A stop ends the transfer even without a time-out.
      if (StopSignalled()) {
        error = WSAECONNABORTED;
        failed = true;
        break;
      }
      SleepMs(1);
    } else {
      // A read at the very start of a receive that is exactly the 12-byte keep-alive record is
      // counted and dropped, and the next read overwrites it since total stays 0. A keep-alive
      // arriving mid-message, or merged with other data, stays in the payload.
      if (!send && total == 0 && moved == static_cast<int>(sizeof kKeepAlive) &&
          memcmp(bytes, kKeepAlive, sizeof kKeepAlive) == 0)
        ++m_nKeepAlivePackets;
      else
        total += moved;
      lastProgress = Now();
    }
    // The time-out runs from the last progress, not from the start. With a 5000 ms time-out, a
    // transfer that moves one chunk every 4 s keeps going.
    if (m_nTimeOut && Now() - lastProgress >= m_nTimeOut) {
      m_bHadTimeOut = 1;
      error = WSAETIMEDOUT;
      failed = true;
      break;
    }
  }
  if (failed) {
    Close();
    // The error is set after Close, so nothing Close does can overwrite it.
    if (error != 0 && !WouldBlock(error)) SetSocketError(error);
  }
  return total;
}

// Builds the relay header: command, payload length at 12, value 1, flags at 20 and the key's wire
// form at 24. It succeeds only when all 72 bytes are sent.
int CSimpleSocket::SendRelayMessage(const char* command, int len, DWORD flags) {
  CNATMessage message(command);
  message.SetPort(static_cast<DWORD>(len));
  message.SetValue(1);
  message.SetFlags(flags);
  message.SetKey(m_aesKeyWire);
  return TransferLoop(1, message.Bytes(), CNATMessage::SIZE, 0) == static_cast<int>(CNATMessage::SIZE);
}

int CSimpleSocket::Transfer(int send, void* buf, int len, int flags, int framed, int poll) {
  // A second concurrent Transfer on the same socket is refused with WSAEINPROGRESS instead of
  // interleaving bytes.
  BusyHold busy(m_bBusy);
  if (!busy.Held()) {
    SetSocketError(WSAEINPROGRESS);
    return 0;
  }
  if (len < 1 || !buf) return 0;

  // Per-transfer framing applies only to framed calls in tunnel mode before continue mode;
  // handshake calls pass framed 0.
  bool perTransfer = m_bTunnel && framed && !m_bContinueTransfer;
  if (m_bTunnel && framed && m_bContinueTransfer && send) AssertAt(725, __func__);
  // TUNTraversal creates the ciphers; framed tunnel traffic without them closes the socket.
  if (perTransfer && (!m_pEncryptor || !m_pDecryptor)) {
    Close();
    SetSocketError(WSAECONNABORTED);
    return 0;
  }
  if (perTransfer && !SendRelayMessage(send ? "SEND" : "RECV", len, poll ? CNATMessage::FLAG_POLL : 0)) return 0;

  void* data = buf;
  std::vector<unsigned char> enciphered;
  // The send is enciphered into a copy, so the caller's buffer is left unchanged.
  if (perTransfer && send) {
    enciphered.resize(len);
    m_pEncryptor->ProcessString(enciphered.data(), static_cast<const unsigned char*>(buf), len);
    data = enciphered.data();
  }
  int moved = TransferLoop(send, data, len, flags);
  // Received bytes are deciphered in place only when the whole length arrived; a partial result is
  // returned as received.
  if (perTransfer && !send && moved == len) m_pDecryptor->ProcessString(static_cast<unsigned char*>(buf), len);
  return moved;
}

int CSimpleSocket::Send(void* buf, int len, int flags) { return Transfer(1, buf, len, flags, 1, 0); }

int CSimpleSocket::Receive(void* buf, int len, int flags, int poll) {
  int moved = Transfer(0, buf, len, flags, 1, poll);
  // In continue mode, received bytes are deciphered in place with NATDecrypt instead of the
  // session cipher.
  if (m_bTunnel && m_bContinueTransfer && moved > 0) {
    unsigned char* bytes = static_cast<unsigned char*>(buf);
    NATDecrypt(bytes, moved, bytes);
  }
  return moved;
}

// Returns bytes read, 0 when nothing has arrived yet, or -1 after a close or error, in which case
// the socket is closed. The busy flag is released before Close runs.
int CSimpleSocket::ReceiveChunk(void* buf, int len, int flags) {
  int moved;
  int error;
  {
    BusyHold busy(m_bBusy);
    if (!busy.Held()) {
      SetSocketError(WSAEINPROGRESS);
      return 0;
    }
    moved = len < 1 || !buf ? -1 : TransferChunk(0, buf, len, flags, 0);
    error = len < 1 || !buf ? WSAEINVAL : errno;
  }
  if (moved > 0) return moved;
  if (moved < 0 && (error == 0 || WouldBlock(error))) return 0;
  m_bClosedByRemotePeer = 1;
  Close();
  SetSocketError(moved == 0 ? WSAECONNABORTED : error);
  return -1;
}

int CSimpleSocket::ReceiveMsg(const char* delimiter, void* buf, int size, int flags) {
  return ReceiveDelimited(delimiter, buf, size, flags, false);
}

int CSimpleSocket::ReceiveUntilDelimiter(const char* delimiter, void* buf, int size, int flags) {
  return ReceiveDelimited(delimiter, buf, size, flags, true);
}

// Reads until the received bytes end with the delimiter. Byte-by-byte mode never consumes past it.
// Otherwise, "OK\r\nNEXT" arriving in one read with delimiter "\r\n" fails the end test, because
// the data ends with "NEXT".
int CSimpleSocket::ReceiveDelimited(const char* delimiter, void* buf, int size, int flags, bool byteByByte) {
  // The flag is only checked here; ReceiveChunk takes it for each read.
  if (m_bBusy.load()) {
    SetSocketError(WSAEINPROGRESS);
    return 0;
  }
  char* bytes = static_cast<char*>(buf);
  size_t delimiterLength = delimiter ? strlen(delimiter) : 0;
  int total = 0;
  ULONGLONG lastProgress = Now();
  // An empty delimiter has length 0, and a zero-length memcmp always matches, so the call returns
  // 1 after the first read.
  while (delimiter && bytes && size > 0 && total < size && !StopSignalled() && !m_bHadTimeOut) {
    int moved = ReceiveChunk(bytes + total, byteByByte ? 1 : size - total, flags);
    if (moved < 0) break;
    if (moved == 0) {
      // ReceiveChunk waits at most one time-out; a silent peer must not keep us here.
      if (m_nTimeOut && Now() - lastProgress >= m_nTimeOut) {
        m_bHadTimeOut = 1;
        break;
      }
      SleepMs(1);
      continue;
    }
    total += moved;
    lastProgress = Now();
    if (static_cast<size_t>(total) >= delimiterLength &&
        memcmp(bytes + total - delimiterLength, delimiter, delimiterLength) == 0) {
      // The NUL is written only when room remains, so a full buffer that ends with the delimiter
      // has no terminator.
      if (total < size) bytes[total] = '\0';
      return 1;
    }
  }
  // Every other exit closes the socket, reports WSAECONNABORTED and returns 0. That includes a
  // full buffer without the delimiter, a stop, a time-out and a read error.
  Close();
  SetSocketError(WSAECONNABORTED);
  return 0;
}

void CSimpleSocket::Close() {
  if (m_hSocket >= 0) {
    // The write side is shut down first. Pending data is drained only when the peer had already
    // closed its side.
    if (!m_bUDP && shutdown(m_hSocket, SHUT_WR) == 0 && m_bClosedByRemotePeer) {
      char drain[kDrainChunk];
      for (int i = 0; i < kMaxDrainReads && recv(m_hSocket, drain, sizeof drain, 0) > 0; ++i) SleepMs(1);
    }
    close(m_hSocket);
    m_hSocket = -1;
  }
  // Close also forgets the remote and leaves continue mode, but it keeps the ciphers, the key and
  // the tunnel flag.
  FreeRemoteHost();
  m_dwRemoteIP = 0;
  m_bContinueTransfer = 0;
  m_nLastActivity = 0;
}

int CSimpleSocket::IsConnected(const char* host, unsigned int port, int probe) {
  if (m_hSocket < 0) return 0;
  if (!m_bTunnel) {
    // Host and port are not compared in tunnel mode, since the remote there is the relay. The host
    // comparison ignores case, and an empty host or port 0 matches anything.
    if (host && *host && (!m_pszRemoteHost || strcasecmp(host, m_pszRemoteHost) != 0)) return 0;
    if (port && port != m_nRemotePort) return 0;
  }
  if (!probe) return 1;
  char byte;
  // Peeking a byte, data or would-block counts as connected and 0 as a closed peer.
  ssize_t n = recv(m_hSocket, &byte, 1, MSG_PEEK);
  if (n > 0) return 1;
  if (n == 0) return 0;
  return WouldBlock(errno) ? 1 : 0;
}

DWORD CSimpleSocket::GetInactiveTimeElapsed() {
  // Returns 0xFFFFFFFF when nothing has moved since the last connect or close; the elapsed time is
  // cut to 32 bits.
  if (!m_nLastActivity) return 0xFFFFFFFFu;
  return static_cast<DWORD>(Now() - m_nLastActivity);
}

int CSimpleSocket::HasRecvData() {
  if (m_hSocket < 0) return 0;
  char byte;
  return recv(m_hSocket, &byte, 1, MSG_PEEK) == 1;
}

int CSimpleSocket::IsNeedReconnect(const char* host, unsigned short port) {
  // An unknown remote needs a reconnect; a null host or port 0 leaves nothing to compare, so the
  // answer is no.
  if (!m_pszRemoteHost) return 1;
  if (!host || port == 0) return 0;
  if (IsUDPConnect(host) || IsTUNConnect(host)) {
    std::string form(host);
    if (IsForceUdpConnect(host)) form = std::string("[U]") + (host + 3);
    // For tunnel forms, the relay is resolved and compared with the stored remote, which is the
    // relay's dotted address. A parser port of 0 is not compared.
    CHostAddressParser parser(form.c_str() + 3);
    struct in_addr relay;
    relay.s_addr = htonl(parser.GetRelayAddress());
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &relay, dotted, sizeof dotted);
    if (strcasecmp(dotted, m_pszRemoteHost) != 0) return 1;
    if (parser.GetRelayPort() != 0 && parser.GetRelayPort() != m_nRemotePort) return 1;
    return 0;
  }
  return (strcasecmp(host, m_pszRemoteHost) == 0 && port == m_nRemotePort) ? 0 : 1;
}

void CSimpleSocket::EnableWaitPing(int on, unsigned int time, unsigned int count) {
  m_bWaitPingEnabled = on;
  m_nWaitPingTime = time;
  m_nWaitPingCount = count;
}

int CSimpleSocket::TUNTraversal(const char* rest, unsigned int port) {
  CHostAddressParser parser(rest);
  const unsigned int savedTimeOut = m_nTimeOut;
  // The handshake runs with its own time-out, and RestoreTimeOut puts the caller's value back on
  // every return path.
  m_nTimeOut = TUNNEL_HANDSHAKE_TIMEOUT;
  // The handshake's own time-out never outlives it, whatever way it ends.
  struct RestoreTimeOut {
    unsigned int& timeOut;
    unsigned int saved;
    ~RestoreTimeOut() { timeOut = saved; }
  } restore{m_nTimeOut, savedTimeOut};

  // An address of 0, meaning unresolved or no default endpoint, stops before any connect.
  if (parser.GetRelayAddress() == 0) {
    Close();
    SetSocketError(SIMPLESOCKET_ERROR_RELAY_UNRESOLVED);
    return 0;
  }
  struct in_addr relay;
  relay.s_addr = htonl(parser.GetRelayAddress());
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &relay, dotted, sizeof dotted);
  // ConnectTCP's own error code is replaced by the relay-unreachable code.
  if (!ConnectTCP(dotted, parser.GetRelayPort())) {
    SetSocketError(SIMPLESOCKET_ERROR_RELAY_UNREACHABLE);
    return 0;
  }

  CNATMessage request("CONT");
  request.SetPort(port);
  // The name field keeps its terminating NUL.
  request.SetName(parser.GetTargetName(), CNATMessage::NAME_LENGTH - 1);
  // A fresh key and new ciphers exist before the request goes out. The key's wire form then
  // travels in every "SEND"/"RECV" header.
  GenerateAESPrivateKey();
  SetupOrvexCryption();

  // Handshake messages pass framed 0, so they go without a relay header or encryption.
  if (Transfer(1, request.Bytes(), CNATMessage::SIZE, 0, 0, 0) != static_cast<int>(CNATMessage::SIZE)) {
    Close();
    SetSocketError(SIMPLESOCKET_ERROR_TUNNEL_NOT_SENT);
    return 0;
  }
  CNATMessage reply;
  if (Transfer(0, reply.Bytes(), CNATMessage::SIZE, 0, 0, 0) != static_cast<int>(CNATMessage::SIZE)) {
    // The last error is captured before Close, and 0 is replaced by WSAECONNABORTED.
    int error = WSAGetLastError();
    Close();
    SetSocketError(error ? error : WSAECONNABORTED);
    return 0;
  }
  // The caller's time-out is restored early, so the "CONR" reply is sent under it and carries it
  // in the value field.
  m_nTimeOut = savedTimeOut;
  if (reply.IsCommand("CONA")) {
    // The relay's "CONA" message is reused: only the command, port and value change, and every
    // other field is echoed back.
    reply.SetCommand("CONR");
    reply.SetPort(port);
    reply.SetValue(savedTimeOut);
    if (Transfer(1, reply.Bytes(), CNATMessage::SIZE, 0, 0, 0) == static_cast<int>(CNATMessage::SIZE)) return 1;
    int error = WSAGetLastError();
    Close();
    SetSocketError(error ? error : WSAECONNABORTED);
    return 0;
  }
  if (reply.IsCommand("CONN")) {
    Close();
    SetSocketError(SIMPLESOCKET_ERROR_TUNNEL_REFUSED);
    return 0;
  }
  // Any command other than "CONA" or "CONN" is logged as an assertion and the connection is
  // dropped.
  AssertAt(1690, __func__);
  Close();
  SetSocketError(WSAECONNABORTED);
  return 0;
}

int CSimpleSocket::GetHostIPAddress(const char* name, char* out, int len) {
  if (!name || !out || len < 1) return 0;
  DWORD ipv4 = CHostAddressParser::Resolve(name);
  if (!ipv4) return 0;
  struct in_addr address;
  address.s_addr = htonl(ipv4);
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address, dotted, sizeof dotted);
  // The dotted text is cut to len - 1 characters so the terminator always fits.
  size_t n = strnlen(dotted, static_cast<size_t>(len) - 1);
  memcpy(out, dotted, n);
  out[n] = '\0';
  return 1;
}

void CSimpleSocket::GenerateAESPrivateKey() {
  // Crypto++ seeds the pool with 32 bytes from the system's non-blocking source.
  CryptoPP::AutoSeededRandomPool pool(false, 32);
  pool.GenerateBlock(m_aesKey, sizeof m_aesKey);
  // m_aesKey feeds the ciphers, while its NATEncrypt form in m_aesKeyWire is what goes on the
  // wire.
  NATEncrypt(m_aesKey, AES_KEY_LENGTH, m_aesKeyWire);
}

void CSimpleSocket::SetupOrvexCryption() {
  // Any earlier ciphers are replaced, so each handshake starts from fresh cipher state.
  delete m_pEncryptor;
  delete m_pDecryptor;
  m_pEncryptor = new OrvexEncryption(m_aesKey, AES_KEY_LENGTH);
  m_pDecryptor = new OrvexDecryption(m_aesKey, AES_KEY_LENGTH);
}

void CSimpleSocket::SetAESPrivateKeyTo(char* out, int len) {
  // Only the exact key length is accepted; anything else logs an assertion and leaves out
  // untouched.
  if (!out || len != AES_KEY_LENGTH) {
    AssertAt(1719, __func__);
    return;
  }
  memcpy(out, m_aesKeyWire, AES_KEY_LENGTH);
}

void CSimpleSocket::SetSocketError(int code) {
  // errno is zeroed so later would-block checks do not see a stale value; the code is stored as
  // both the Winsock and the system last error.
  errno = 0;
  WSASetLastError(code);
  SetLastError(static_cast<DWORD>(code));
}
