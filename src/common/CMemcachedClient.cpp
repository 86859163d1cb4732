/*
 * Wraps one libmemcached handle with a single server, whose address comes from
 * RedirectEndpoint("MEMCACHED") and is split into host and port. The constructor runs Initialize
 * and the destructor runs Finalize; Reconnect runs Finalize then Initialize. Every key passes
 * through RegulateKey first, which keeps at most MAX_KEY_BYTES trailing bytes and base64-encodes
 * them. Binary keys therefore become text keys. Each operation returns 1 on MEMCACHED_SUCCESS, and
 * otherwise logs, calls HandleError and returns 0.
 */
#include "common/CMemcachedClient.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/CBase64.h"
#include "compat/Logger.h"
#include "compat/Redirect.h"

namespace {

constexpr const char* kDefaultServer = "127.0.0.1:11211";
constexpr in_port_t kDefaultPort = 11211;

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

}  // namespace

CMemcachedClient::CMemcachedClient() : m_pServers(nullptr), m_pMemc(nullptr) { Initialize(); }

CMemcachedClient::~CMemcachedClient() { Finalize(); }

int CMemcachedClient::Initialize() {
  m_pMemc = memcached_create(nullptr);
  if (!m_pMemc) {
    HandleError(MEMCACHED_MEMORY_ALLOCATION_FAILURE);
    return 0;
  }
  std::string host;
  in_port_t port;
  SplitAddress(RedirectEndpoint("MEMCACHED", kDefaultServer), host, port);
  memcached_return_t rc = MEMCACHED_SUCCESS;
  m_pServers = memcached_server_list_append(nullptr, host.c_str(), port, &rc);
  // A non-success code or a null list both stop here.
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

// Both pointers are set to null, so a later Finalize, such as the destructor after Reconnect,
// frees nothing a second time.
void CMemcachedClient::Finalize() {
  if (m_pServers) memcached_server_list_free(m_pServers);
  m_pServers = nullptr;
  if (m_pMemc) memcached_free(m_pMemc);
  m_pMemc = nullptr;
}

// Keeps the last MAX_KEY_BYTES bytes of a longer key, so a key MAX_KEY_BYTES + 10 bytes long is
// encoded from byte 10 on. The base64 text is copied into out, cut at MAX_REGULATED_KEY
// characters, which is why out needs MAX_REGULATED_KEY + 1 bytes. A null or empty key gives empty
// text of length 0.
void CMemcachedClient::RegulateKey(const char* key, unsigned long length, char* out, unsigned long* outLength) {
  if (!key) length = 0;
  const char* from = length > MAX_KEY_BYTES ? key + (length - MAX_KEY_BYTES) : key;
  unsigned long n = length > MAX_KEY_BYTES ? MAX_KEY_BYTES : length;
  CBase64 base64;
  unsigned char empty = 0;
  base64.Encode(n ? reinterpret_cast<unsigned char*>(const_cast<char*>(from)) : &empty, (unsigned int)n, 0);
  const char* text = n ? base64.EncodedMessage() : "";
  // A null encoder result gives length 0.
  size_t len = text ? strnlen(text, MAX_REGULATED_KEY) : 0;
  if (out) {
    memcpy(out, text, len);
    out[len] = '\0';
  }
  if (outLength) *outLength = len;
}

int CMemcachedClient::Set(const char* key, unsigned long keyLength, const char* value, unsigned long valueLength,
                          long expiry) {
  char regulated[MAX_REGULATED_KEY + 1];
  unsigned long regulatedLength = 0;
  RegulateKey(key, keyLength, regulated, &regulatedLength);
  // A null value stores an empty value of length 0. Without a handle the call is skipped and
  // treated as invalid arguments.
  memcached_return_t rc = m_pMemc ? memcached_set(m_pMemc, regulated, regulatedLength, value ? value : "",
                                                  value ? valueLength : 0, time_t(expiry), 0)
                                  : MEMCACHED_INVALID_ARGUMENTS;
  if (rc == MEMCACHED_SUCCESS) return 1;
  // The log shows the caller's original key, not the regulated one.
  LogOutputLevel(3, __FILE__, __LINE__, __func__, "MemcachedClient: Cache Write Failed: Key:'%.*s'\n",
                 int(key ? keyLength : 0), key ? key : "");
  HandleError(rc);
  return 0;
}

int CMemcachedClient::Get(const char* key, unsigned long keyLength, char** value, unsigned long* valueLength) {
  char regulated[MAX_REGULATED_KEY + 1];
  unsigned long regulatedLength = 0;
  RegulateKey(key, keyLength, regulated, &regulatedLength);
  memcached_return_t rc = MEMCACHED_INVALID_ARGUMENTS;
  size_t length = 0;
  uint32_t flags = 0;
  char* result = m_pMemc ? memcached_get(m_pMemc, regulated, regulatedLength, &length, &flags, &rc) : nullptr;
  // On a hit, the caller owns the returned buffer and must release it with free. When no value
  // pointer is given, the buffer is freed here.
  if (rc == MEMCACHED_SUCCESS) {
    if (value) *value = result;
    else free(result);
    if (valueLength) *valueLength = length;
    return 1;
  }
  // On a miss, result may be null, and free of null does nothing. Both outputs are cleared so
  // callers never see stale values.
  free(result);
  if (value) *value = nullptr;
  if (valueLength) *valueLength = 0;
  LogOutputLevel(4, __FILE__, __LINE__, __func__, "MemcachedClient: Cache Get Miss: Key:'%.*s'\n",
                 int(key ? keyLength : 0), key ? key : "");
  HandleError(rc);
  return 0;
}

int CMemcachedClient::Delete(const char* key, unsigned long keyLength, long expiry) {
  char regulated[MAX_REGULATED_KEY + 1];
  unsigned long regulatedLength = 0;
  RegulateKey(key, keyLength, regulated, &regulatedLength);
  memcached_return_t rc = m_pMemc ? memcached_delete(m_pMemc, regulated, regulatedLength, time_t(expiry))
                                  : MEMCACHED_INVALID_ARGUMENTS;
  if (rc == MEMCACHED_SUCCESS) return 1;
  LogOutputLevel(4, __FILE__, __LINE__, __func__, "MemcachedClient: Cache Delete Error: Key:'%.*s'\n",
                 int(key ? keyLength : 0), key ? key : "");
  HandleError(rc);
  return 0;
}

int CMemcachedClient::Clear() {
  // Expiration 0 flushes every item at once.
  memcached_return_t rc = m_pMemc ? memcached_flush(m_pMemc, 0) : MEMCACHED_INVALID_ARGUMENTS;
  if (rc == MEMCACHED_SUCCESS) return 1;
  LogOutputLevel(3, __FILE__, __LINE__, __func__, "MemcachedClient: Cache Failed to Clear");
  HandleError(rc);
  return 0;
}

void CMemcachedClient::HandleError(memcached_return_t rc) {
  LogOutputLevel(4, __FILE__, __LINE__, __func__, "MemcachedClient: %s\n", memcached_strerror(m_pMemc, rc));
}
