/*
 * Builds the shared OpenSSL server context from the PEM certificate and key files, checks that
 * they match, then sets its options. Each failing step logs the queued OpenSSL error, frees the
 * half-built context and leaves m_pContext null. The second constructor only reads the certificate
 * type and password settings and calls the resource loader, whose result is not kept, so it never
 * yields a context. The destructor frees whatever context was kept.
 */
#include "server/http/CHTTPSCertContext.h"

#include <string>

#include <openssl/err.h>

#include "common/settings/CDvrRegistry.h"
#include "common/crypto/ROT14.h"
#include "compat/strings/CString.h"
#include "compat/system/Logger.h"
#include "compat/system/Redirect.h"

std::string OpenSSLErrorText() {
  // ERR_get_error takes the oldest queued code. Clearing the rest afterwards keeps a later failure
  // from reporting a stale error.
  unsigned long code = ERR_get_error();
  char text[256] = "no error text";
  if (code) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

CHTTPSCertContext::CHTTPSCertContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context) {
    LogOutputLevel(2, __FILE__, __LINE__, __func__, "HTTPS disabled: no TLS context (%s)", OpenSSLErrorText().c_str());
    return;
  }
  const std::string cert = RedirectPath(CERT_FILE);
  const std::string key = RedirectPath(KEY_FILE);
  if (SSL_CTX_use_certificate_file(context, cert.c_str(), SSL_FILETYPE_PEM) != 1) {
    LogOutputLevel(2, __FILE__, __LINE__, __func__, "HTTPS disabled: certificate %s not loaded (%s)", cert.c_str(),
                   OpenSSLErrorText().c_str());
    SSL_CTX_free(context);
    return;
  }
  if (SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    LogOutputLevel(2, __FILE__, __LINE__, __func__, "HTTPS disabled: private key %s not loaded (%s)", key.c_str(),
                   OpenSSLErrorText().c_str());
    SSL_CTX_free(context);
    return;
  }
  if (SSL_CTX_check_private_key(context) != 1) {
    LogOutputLevel(2, __FILE__, __LINE__, __func__, "HTTPS disabled: private key %s does not match certificate %s (%s)",
                   key.c_str(), cert.c_str(), OpenSSLErrorText().c_str());
    SSL_CTX_free(context);
    return;
  }
  SSL_CTX_set_read_ahead(context, 1);
  // No client certificate is requested or checked.
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  // TLS 1.3 suites as chosen; TLS 1.2 keeps the library's defaults so older clients connect.
  SSL_CTX_set_ciphersuites(context, TLS13_SUITES);
  // A browser that drops the connection without close_notify is not an error worth a log line.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Stored only after every check passed, so a non-null m_pContext always holds a loaded
  // certificate and a matching key.
  m_pContext = context;
}

CHTTPSCertContext::CHTTPSCertContext(tagEnumCertSource source) {
  if (source != CERT_SOURCE_RESOURCE) return;
  CDvrRegistry registry(0);
  CString type = registry.ReadStringValue("HTTPSCertType", "PFX");
  CString password = registry.ReadStringValue("HTTPSCertPassword", "");
  if (!password.IsEmpty()) password = ROT14Decode(password);
  GetHTTPSCertFromResource(106, type, password);
}

CHTTPSCertContext::~CHTTPSCertContext() {
  if (m_pContext) SSL_CTX_free(m_pContext);
}

void* CHTTPSCertContext::GetHTTPSCertFromResource(int, const char*, const char*) { return nullptr; }
