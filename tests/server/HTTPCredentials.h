// What a client sends to log in: Basic credentials and the halves of an access token.
#pragma once

#include <openssl/rc4.h>

#include <string>

#include "common/crypto/CBase64.h"

namespace httpcredentials {

// "user:password" as it follows "Authorization: Basic ".
inline std::string Basic(const std::string& credentials) {
  CBase64 b;
  b.Encode(credentials.c_str());
  return b.EncodedMessage();
}

// One half of an access token (user or password): RC4 under the built-in pass phrase, in
// upper-case hex. A token is the two halves joined by the marker "KHCYNS5". OpenSSL's RC4 is
// deprecated but is the independent reference here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline std::string TokenHalf(const std::string& plain) {
  const std::string key = "ZUD-EZORI";
  RC4_KEY schedule;
  RC4_set_key(&schedule, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(key.data()));
  std::string cipher(plain.size(), '\0');
  RC4(&schedule, plain.size(), reinterpret_cast<const unsigned char*>(plain.data()),
      reinterpret_cast<unsigned char*>(cipher.data()));
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : cipher) hex += {digits[c >> 4], digits[c & 15]};
  return hex;
}
#pragma GCC diagnostic pop

}  // namespace httpcredentials
