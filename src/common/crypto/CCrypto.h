// The tagged settings cipher: RC4 keyed by the MD5 of a pass phrase, written behind a
// 7-character tag that says how the cipher bytes are written ("KHCYNS5" for encrypted
// settings, "QRTB640" for encrypted record messages).
#pragma once

#include "compat/strings/CString.h"

class CCrypto {
 public:
  static constexpr int ENCRYPT_HEADER_LEN = 7;
  static constexpr char ENCRYPT_B64_V0[8] = "QRTB640";  // RC4 bytes in Base64
  static constexpr char ENCRYPT_V4[8] = "KHCYNS5";      // RC4 bytes as upper-case hex
  static constexpr char ENCRYPT_ST[8] = "QRTHEXT";      // the plain text as hex, no cipher
  static constexpr char ENCRYPT_V3[8] = "QRT-HEX";      // older: RC4 bytes as hex
  static constexpr char ENCRYPT_V2[8] = "QRTTECH";      // older: raw RC4 bytes behind the tag
  static constexpr char ENCRYPT_HASH[10] = "ZUD-EZORI"; // the pass phrase of every caller

  CCrypto() = default;
  virtual ~CCrypto() = default;

  // (text, key, base64 flag): "QRTB640" + Base64 when base64 is set, else "KHCYNS5" + hex.
  // An empty text gives the bare tag.
  CString Encrypt(CString text, CString key, int base64);
  // (text, key): the plain text up to its first zero byte. Reads every tag above; a text of
  // at most 6 characters, or one with an unknown tag, is taken as raw cipher bytes. A wrong
  // key or a damaged text gives whatever RC4 yields; no error is reported.
  CString Decrypt(CString text, CString key);

  // (node, value name, default) to the plain text of an encrypted setting. A value stored in
  // an older form (or keyed by the MAC text) is rewritten as "KHCYNS5" under the pass phrase.
  // An absent value (the read gives the default back) is returned as it is and nothing is
  // stored. TNode is the registry node class (CDvrRegistry): ReadStringValue(name, default)
  // and WriteValue(name, CString, 1).
  template <class TNode>
  CString DecryptAndMigrateKey(TNode* node, const char* valueName, const char* defaultText);

  long Hex2Data(const char* hex, unsigned char* out);
  // (bytes, length, plain-tag flag): "QRTHEXT" when the flag is set, else "KHCYNS5", then
  // two upper-case hex digits per byte.
  CString Data2Hex(unsigned char* data, long length, int plainTag);

 private:
  // The key a stored value was written with, and whether it must be rewritten.
  static CString MigrationKey(const CString& text, bool& rewrite);
};

template <class TNode>
CString CCrypto::DecryptAndMigrateKey(TNode* node, const char* valueName, const char* defaultText) {
  CString result(defaultText);
  if (!node) return result;
  CString text = node->ReadStringValue(valueName, defaultText);
  if (text.IsEmpty() || text == result) return text;
  bool rewrite = false;
  CString key = MigrationKey(text, rewrite);
  result = Decrypt(text, key);
  if (rewrite) node->WriteValue(valueName, Encrypt(result, CString(ENCRYPT_HASH), 0), 1);
  return result;
}
