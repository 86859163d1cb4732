#include "common/settings/CMemcachedClient.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/crypto/CBase64.h"
#include "compat/time/Clocks.h"
#include "compat/system/Logger.h"
#include "compat/system/Redirect.h"

namespace {

constexpr const char* kDefaultServer = "127.0.0.1:11211";
constexpr in_port_t kDefaultPort = 11211;

// memcached answers on the loopback within a millisecond. libmemcached's own waits (4 s to
// connect, 5 s for each reply) would let a server that accepts and never answers (stopped,
// swapped out, wedged) hold every settings read for seconds.
constexpr uint64_t kConnectTimeoutMs = 500;
constexpr uint64_t kReplyTimeoutMs = 500;
// After a time-out every client of the process leaves the server alone for this long: reads
// go straight to the database, and one client in a while finds out whether it is back.
constexpr ULONGLONG kPauseMs = 5000;

// Process-wide, since clients are made per call or per node object.
std::atomic<ULONGLONG> g_pausedUntil{0};
// A write that did not reach the server (failed, or skipped while paused) may leave an entry
// older than the database's value, and entries never expire: the first client that reaches
// the server again flushes it.
std::atomic<bool> g_flushOwed{false};

// "host:port" (port 11211 when none is given).
void SplitAddress(const std::string& address, std::string& host, in_port_t& port) {
  size_t colon = address.rfind(':');
  host = colon == std::string::npos ? address : address.substr(0, colon);
  port = kDefaultPort;
  if (colon != std::string::npos) {
    long p = std::strtol(address.c_str() + colon + 1, nullptr, 10);
    if (p > 0 && p < 65536) port = in_port_t(p);
  }
  if (host.empty()) host = "127.0.0.1";
}

// A failure of the server or of the way to it, as opposed to an answer (a miss, a refused
// value) or a fault of the call itself.
bool ServerFailure(memcached_return_t rc) {
  return memcached_fatal(rc) && rc != MEMCACHED_INVALID_ARGUMENTS && rc != MEMCACHED_BAD_KEY_PROVIDED &&
         rc != MEMCACHED_MEMORY_ALLOCATION_FAILURE;
}

// Records what an operation's result says about the server.
void Observe(memcached_return_t rc, bool write) {
  if (rc == MEMCACHED_TIMEOUT) g_pausedUntil.store(GetTickCount() + kPauseMs);
  // A write skipped during the pause owes the flush as a failed one does.
  if (write && (ServerFailure(rc) || rc == MEMCACHED_INVALID_ARGUMENTS || rc == MEMCACHED_SERVER_TEMPORARILY_DISABLED))
    g_flushOwed.store(true);
}

// memcached_flush answers "some errors" for a server list; with one server its own failure
// (a time-out, say) is the answer.
memcached_return_t FlushServer(memcached_st* memc) {
  memcached_return_t rc = memcached_flush(memc, 0);
  if (rc == MEMCACHED_SOME_ERRORS && memcached_last_error(memc) != MEMCACHED_SUCCESS) rc = memcached_last_error(memc);
  return rc;
}

// A key as the server sees it.
struct RegulatedKey {
  RegulatedKey(const char* key, unsigned long keyLength) { CMemcachedClient::RegulateKey(key, keyLength, text, &length); }
  char text[CMemcachedClient::MAX_REGULATED_KEY + 1];
  unsigned long length = 0;
};

}  // namespace

CMemcachedClient::CMemcachedClient() : m_pServers(nullptr), m_pMemc(nullptr) { Initialize(); }

CMemcachedClient::~CMemcachedClient() { Finalize(); }

int CMemcachedClient::Initialize() {
  m_pMemc = memcached_create(nullptr);
  if (!m_pMemc) {
    HandleError(MEMCACHED_MEMORY_ALLOCATION_FAILURE);
    return 0;
  }
  memcached_behavior_set(m_pMemc, MEMCACHED_BEHAVIOR_CONNECT_TIMEOUT, kConnectTimeoutMs);
  memcached_behavior_set(m_pMemc, MEMCACHED_BEHAVIOR_POLL_TIMEOUT, kReplyTimeoutMs);
  std::string host;
  in_port_t port;
  SplitAddress(RedirectEndpoint("MEMCACHED", kDefaultServer), host, port);
  memcached_return_t rc = MEMCACHED_SUCCESS;
  m_pServers = memcached_server_list_append(nullptr, host.c_str(), port, &rc);
  if (rc != MEMCACHED_SUCCESS || !m_pServers) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "MemcachedClient: Server List Append Failure: %s\n",
                   memcached_strerror(m_pMemc, rc));
    HandleError(rc);
    return 0;
  }
  rc = memcached_server_push(m_pMemc, m_pServers);
  if (rc != MEMCACHED_SUCCESS) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "MemcachedClient: Server Push Failure: %s\n",
                   memcached_strerror(m_pMemc, rc));
    HandleError(rc);
    return 0;
  }
  return 1;
}

int CMemcachedClient::Reconnect() {
  LogOutputLevel(4, __FILE__, __LINE__, __func__, "MemcachedClient Reconnecting...");
  Finalize();
  return Initialize();
}

void CMemcachedClient::Finalize() {
  if (m_pServers) memcached_server_list_free(m_pServers);
  m_pServers = nullptr;
  if (m_pMemc) memcached_free(m_pMemc);
  m_pMemc = nullptr;
}

void CMemcachedClient::RegulateKey(const char* key, unsigned long length, char* out, unsigned long* outLength) {
  if (!key) length = 0;
  const char* from = length > MAX_KEY_BYTES ? key + (length - MAX_KEY_BYTES) : key;
  unsigned long n = length > MAX_KEY_BYTES ? MAX_KEY_BYTES : length;
  CBase64 base64;
  unsigned char empty = 0;
  base64.Encode(n ? reinterpret_cast<unsigned char*>(const_cast<char*>(from)) : &empty, (unsigned int)n, 0);
  const char* text = n ? base64.EncodedMessage() : "";
  size_t len = text ? strnlen(text, MAX_REGULATED_KEY) : 0;
  if (out) {
    memcpy(out, text, len);
    out[len] = '\0';
  }
  if (outLength) *outLength = len;
}

memcached_return_t CMemcachedClient::Ready() {
  if (!m_pMemc) return MEMCACHED_INVALID_ARGUMENTS;
  if (GetTickCount() < g_pausedUntil.load()) return MEMCACHED_SERVER_TEMPORARILY_DISABLED;
  if (!g_flushOwed.exchange(false)) return MEMCACHED_SUCCESS;
  memcached_return_t rc = FlushServer(m_pMemc);
  if (rc != MEMCACHED_SUCCESS) {
    Observe(rc, true);
    return ServerFailure(rc) ? rc : MEMCACHED_SUCCESS;
  }
  LogOutputLevel(4, __FILE__, __LINE__, __func__, "MemcachedClient: cache flushed after writes that were lost");
  return MEMCACHED_SUCCESS;
}

int CMemcachedClient::Set(const char* key, unsigned long keyLength, const char* value, unsigned long valueLength,
                          long expiry) {
  RegulatedKey regulated(key, keyLength);
  memcached_return_t rc = Ready();
  if (rc == MEMCACHED_SUCCESS)
    rc = memcached_set(m_pMemc, regulated.text, regulated.length, value ? value : "", value ? valueLength : 0,
                       time_t(expiry), 0);
  Observe(rc, true);
  if (rc == MEMCACHED_SUCCESS) return 1;
  LogOutputLevel(3, __FILE__, __LINE__, __func__, "MemcachedClient: Cache Write Failed: Key:'%.*s'\n",
                 int(key ? keyLength : 0), key ? key : "");
  HandleError(rc);
  return 0;
}

int CMemcachedClient::Get(const char* key, unsigned long keyLength, char** value, unsigned long* valueLength) {
  RegulatedKey regulated(key, keyLength);
  size_t length = 0;
  uint32_t flags = 0;
  char* result = nullptr;
  memcached_return_t rc = Ready();
  if (rc == MEMCACHED_SUCCESS) result = memcached_get(m_pMemc, regulated.text, regulated.length, &length, &flags, &rc);
  Observe(rc, false);
  if (rc == MEMCACHED_SUCCESS) {
    if (value) *value = result;
    else free(result);
    if (valueLength) *valueLength = length;
    return 1;
  }
  free(result);
  if (value) *value = nullptr;
  if (valueLength) *valueLength = 0;
  LogOutputLevel(4, __FILE__, __LINE__, __func__, "MemcachedClient: Cache Get Miss: Key:'%.*s'",
                 int(key ? keyLength : 0), key ? key : "");
  HandleError(rc);
  return 0;
}

int CMemcachedClient::Delete(const char* key, unsigned long keyLength, long expiry) {
  RegulatedKey regulated(key, keyLength);
  memcached_return_t rc = Ready();
  if (rc == MEMCACHED_SUCCESS) rc = memcached_delete(m_pMemc, regulated.text, regulated.length, time_t(expiry));
  Observe(rc, true);
  if (rc == MEMCACHED_SUCCESS) return 1;
  LogOutputLevel(4, __FILE__, __LINE__, __func__, "MemcachedClient: Cache Delete Error: Key:'%.*s'\n",
                 int(key ? keyLength : 0), key ? key : "");
  HandleError(rc);
  return 0;
}

int CMemcachedClient::Clear() {
  memcached_return_t rc = MEMCACHED_INVALID_ARGUMENTS;
  if (m_pMemc && GetTickCount() < g_pausedUntil.load()) {
    rc = MEMCACHED_SERVER_TEMPORARILY_DISABLED;
  } else if (m_pMemc) {
    g_flushOwed.store(false);  // this flush pays what is owed; a failure owes it again
    rc = FlushServer(m_pMemc);
  }
  Observe(rc, true);
  if (rc == MEMCACHED_SUCCESS) return 1;
  LogOutputLevel(3, __FILE__, __LINE__, __func__, "MemcachedClient: Cache Failed to Clear");
  HandleError(rc);
  return 0;
}

void CMemcachedClient::HandleError(memcached_return_t rc) {
  LogOutputLevel(4, __FILE__, __LINE__, __func__, "MemcachedClient: %s\n", memcached_strerror(m_pMemc, rc));
}
