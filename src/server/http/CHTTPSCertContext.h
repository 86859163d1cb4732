// The one OpenSSL server context that every TLS connection of the HTTP port shares: the
// installation's PEM certificate and key, TLS 1.3 suites restricted, TLS 1.2 on the library's
// defaults. When the pair cannot be loaded or does not match, there is no context (logged),
// and connections are served plain rather than failing every handshake.
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "compat/system/Win32Types.h"

// The oldest error OpenSSL has queued, as text ("no error text" when none); the queue is cleared.
std::string OpenSSLErrorText();

enum tagEnumCertSource {
  CERT_SOURCE_NONE = 0,
  CERT_SOURCE_USER_STORE = 1,
  CERT_SOURCE_FILE = 2,
  CERT_SOURCE_RESOURCE = 3,
};

class CHTTPSCertContext {
 public:
  static constexpr const char* CERT_FILE = "/opt/Dunmere/ORVEX/certs/ORVEX_Cert.pem";
  static constexpr const char* KEY_FILE = "/opt/Dunmere/ORVEX/certs/ORVEX_Pkey.pem";
  static constexpr const char* TLS13_SUITES = "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";

  CHTTPSCertContext();
  // Certificates from other sources do not exist on this platform: no context.
  explicit CHTTPSCertContext(tagEnumCertSource source);
  virtual ~CHTTPSCertContext();
  CHTTPSCertContext(const CHTTPSCertContext&) = delete;
  CHTTPSCertContext& operator=(const CHTTPSCertContext&) = delete;

  // Null when no usable certificate and key were loaded.
  SSL_CTX* GetCertContext() { return m_pContext; }

  static void* GetHTTPSCertFromResource(int id, const char* type, const char* password);
  void GetHTTPSCertFromUserStore() {}
  void GetHTTPSCertFromFile() {}
  void GetCertBlobFromResource() {}

 private:
  ULONGLONG m_nReserved = 0;
  SSL_CTX* m_pContext = nullptr;
};
