/*
 * Checks RC4Crypto, which takes hex cipher text and a key and returns plain text, against OpenSSL
 * RC4 keyed with the key's own characters rather than a digest of them. KeyStream gets the raw
 * stream by enciphering zeros, so the tests can XOR it in themselves and place a byte equal to its
 * stream byte.
 */
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rc4.h>

#include <string>

#include "common/crypto/RC4Crypto.h"

namespace {

std::string Str(const CString& s) { return std::string((const char*)s, (size_t)s.GetLength()); }

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The plain RC4 key stream over the key's own characters.
std::string KeyStream(const std::string& key, size_t n) {
  RC4_KEY schedule;
  RC4_set_key(&schedule, (int)key.size(), (const unsigned char*)key.data());
  std::string zeros(n, '\0'), out(n, '\0');
  // RC4 XORs the stream into its input, so enciphering zeros yields the key stream itself.
  RC4(&schedule, n, (const unsigned char*)zeros.data(), (unsigned char*)out.data());
  return out;
}

}  // namespace

TEST(RC4Crypto, DecodesHexWithTheKeyCharactersAsKey) {
  const std::string key = "ZUD-EZORI";
  const std::string plain = "token-1234";
  const std::string stream = KeyStream(key, plain.size());
  std::string cipher;
  for (size_t i = 0; i < plain.size(); ++i) cipher += (char)(plain[i] ^ stream[i]);
  // The cipher is sent as upper-case hex, in the form RC4Crypto parses.
  EXPECT_EQ(Str(RC4Crypto(Hex(cipher).c_str(), key.c_str())), plain);
}

TEST(RC4Crypto, ByteEqualToItsKeyStreamByteIsKept) {
  const std::string key = "k";
  const std::string stream = KeyStream(key, 3);
  ASSERT_NE(stream[1], 0);  // the kept byte must not end the text
  // Byte 1 equals its key-stream byte: kept as it is, not XORed to zero.
  std::string cipher = {(char)('a' ^ stream[0]), stream[1], (char)('c' ^ stream[2])};
  const std::string result = Str(RC4Crypto(Hex(cipher).c_str(), key.c_str()));
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0], 'a');
  EXPECT_EQ(result[1], stream[1]);
  EXPECT_EQ(result[2], 'c');
}

TEST(RC4Crypto, EmptyKeyOrTextGivesEmpty) {
  // An empty key gives an empty result even when the hex text is valid, and so does an empty text.
  EXPECT_EQ(Str(RC4Crypto("414243", "")), "");
  EXPECT_EQ(Str(RC4Crypto("", "key")), "");
}
