/*
 * Turns settings text into RC4 cipher text behind a 7-character tag, and back again. Encrypt runs
 * RC4 keyed by the MD5 of the key, then writes the bytes as Base64 through CBase64 or as
 * upper-case hex through Data2Hex. Decrypt chooses the decoding by the tag, falls back to raw
 * bytes, and runs the same RC4, which is its own inverse. MigrationKey tells DecryptAndMigrateKey
 * which key an older stored value used and whether that value must be rewritten.
 */
#include "common/crypto/CCrypto.h"

// MD5() and RC4 are deprecated in OpenSSL 3 but still exported; the tagged cipher needs
// exactly them (RC4 through EVP lives in the legacy provider).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/rc4.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/crypto/CBase64.h"
#include "common/crypto/Hex2Data.h"
#include "common/system/MacAddress.h"

namespace {

// Compares exactly ENCRYPT_HEADER_LEN characters. A shorter text differs from the tag at its
// terminating zero, so it never matches.
bool HasTag(const char* text, const char* tag) { return strncmp(text, tag, CCrypto::ENCRYPT_HEADER_LEN) == 0; }

// RC4 keyed by the 16-byte MD5 of the key's characters.
void Rc4WithMd5Key(const CString& key, const unsigned char* in, unsigned char* out, size_t length) {
  unsigned char key16[MD5_DIGEST_LENGTH];
  // The digest depends only on the key's characters, so the same pass phrase always gives the same
  // 16-byte RC4 key.
  MD5((const unsigned char*)(const char*)key, (size_t)key.GetLength(), key16);
  RC4_KEY schedule;
  RC4_set_key(&schedule, sizeof key16, key16);
  // RC4 XORs a key stream onto the input, so the same call both encrypts and decrypts. Length 0
  // skips it.
  if (length) RC4(&schedule, length, in, out);
}

}  // namespace

CString CCrypto::Encrypt(CString text, CString key, int base64) {
  const int length = text.GetLength();
  // One byte more than the text, so the buffer is never empty, even for an empty text.
  std::vector<unsigned char> cipher((size_t)length + 1, 0);
  Rc4WithMd5Key(key, (const unsigned char*)(const char*)text, cipher.data(), (size_t)length);
  // Data2Hex with flag 0 writes the KHCYNS5 tag. For example, a 3-byte text gives the tag followed
  // by 6 hex digits.
  if (!base64) return Data2Hex(cipher.data(), length, 0);
  CString result(ENCRYPT_B64_V0);
  // For an empty text, Encode is never called and only the QRTB640 tag is returned.
  if (length) {
    CBase64 coder;
    coder.Encode(cipher.data(), (unsigned int)length, 0);
    result += coder.EncodedMessage();
  }
  return result;
}

CString CCrypto::Decrypt(CString text, CString key) {
  const int length = text.GetLength();
  const char* chars = text;
  // Both buffers hold length + 1 zero bytes. No decoding below yields more than length bytes, so
  // the final zero always ends the output string.
  std::vector<unsigned char> input((size_t)length + 1, 0);
  std::vector<unsigned char> output((size_t)length + 1, 0);
  size_t count = 0;

  // Six characters or fewer cannot hold a tag, so the whole text is taken as raw cipher bytes.
  if (length <= ENCRYPT_HEADER_LEN - 1) {
    memcpy(input.data(), chars, (size_t)length);
    count = (size_t)length;
  } else {
    const char* body = chars + ENCRYPT_HEADER_LEN;
    const size_t bodyLength = (size_t)length - ENCRYPT_HEADER_LEN;
    if (HasTag(chars, ENCRYPT_B64_V0)) {
      CBase64 coder;
      coder.Decode((unsigned char*)body, (unsigned int)bodyLength);
      count = coder.GetDecodedLength();
      if (count > (size_t)length) count = (size_t)length;  // cannot happen: 3 bytes per 4 characters
      if (count) memcpy(input.data(), coder.DecodedMessage(), count);
    } else if (HasTag(chars, ENCRYPT_V4) || HasTag(chars, ENCRYPT_V3)) {
      // Hex2Data adds into input, which is still all zeros here. An odd final digit is dropped.
      count = (size_t)::Hex2Data(body, input.data());
    } else if (HasTag(chars, ENCRYPT_ST)) {
      ::Hex2Data(body, input.data());
      // QRTHEXT carries the plain text itself, so it is returned without RC4. A first byte of zero
      // falls through with count 0.
      if (input[0]) return CString((const char*)input.data());
      // Nothing readable: taken as an unknown tag below.
    }
    // Reached for an unknown tag, an empty decode, or an empty QRTHEXT body. The zeroed buffer
    // then takes the body after the tag as raw cipher bytes; for example, a 10-character text
    // gives 3 bytes. QRTTECH values are read this way too.
    if (count == 0) {
      memset(input.data(), 0, input.size());
      memcpy(input.data(), body, bodyLength);
      count = bodyLength;
    }
  }
  Rc4WithMd5Key(key, input.data(), output.data(), count);
  // The result stops at the first zero byte of the output.
  return CString((const char*)output.data());
}

CString CCrypto::MigrationKey(const CString& text, bool& rewrite) {
  const char* chars = text;
  // Only these three tags were written under the pass phrase. V3 and V2 values are rewritten; V4
  // values are not.
  if (text.GetLength() > ENCRYPT_HEADER_LEN - 1 &&
      (HasTag(chars, ENCRYPT_V4) || HasTag(chars, ENCRYPT_V3) || HasTag(chars, ENCRYPT_V2))) {
    rewrite = !HasTag(chars, ENCRYPT_V4);
    return CString(ENCRYPT_HASH);
  }
  // Older values were keyed by the recorder's MAC text.
  rewrite = true;
  // Any other text, QRTB640 included, is decrypted with the MAC text and always rewritten.
  return GetMacAddress(0);
}

long CCrypto::Hex2Data(const char* hex, unsigned char* out) { return ::Hex2Data(hex, out); }

CString CCrypto::Data2Hex(unsigned char* data, long length, int plainTag) {
  static const char digits[] = "0123456789ABCDEF";
  // Reserving two digits per byte keeps the loop from regrowing the string.
  std::string text(plainTag ? ENCRYPT_ST : ENCRYPT_V4);
  if (length > 0) text.reserve(text.size() + (size_t)length * 2);
  for (long i = 0; i < length; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 0x0F];
  }
  return CString(text.c_str(), (int)text.size());
}
