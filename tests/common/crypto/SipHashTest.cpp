/*
 * Checks SipHash24 and SipHash13 against fixed vectors and against OpenSSL's SIPHASH MAC, which is
 * asked for an 8-byte result with the round counts set through parameters. The key goes to OpenSSL
 * as k0 then k1 in memory order, and the output is read back into one word the same way, so the
 * comparison holds on a little-endian host.
 */
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <vector>

#include "common/crypto/SipHash.h"

namespace {

// OpenSSL's SipHash-c-d with the 16 key bytes of key, as a little-endian word.
uint64_t ReferenceSipHash(const std::vector<unsigned char>& data, const SipHashKey& key, unsigned c, unsigned d) {
  unsigned char k[16];
  // On a little-endian host, k0 0x0706050403020100 becomes key bytes 00 to 07.
  std::memcpy(k, &key.k0, 8);
  std::memcpy(k + 8, &key.k1, 8);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // SipHash can give 8 or 16 bytes; 8 matches the 64-bit result of the functions under test.
  size_t size = 8;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d), OSSL_PARAM_construct_end()};
  unsigned char out[8] = {};
  size_t n = 0;
  // Each step must succeed and n must be 8, or ok is false and the test fails; the context and MAC
  // are freed either way.
  const bool ok = EVP_MAC_init(ctx, k, sizeof k, params) && EVP_MAC_update(ctx, data.data(), data.size()) &&
                  EVP_MAC_final(ctx, out, &n, sizeof out) && n == 8;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok);
  uint64_t v;
  std::memcpy(&v, out, 8);
  return v;
}

}  // namespace

TEST(SipHash, MatchesTheReference) {
  // The paper's example: key 00..0f, message 00..0e.
  const SipHashKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  std::vector<unsigned char> message;
  for (unsigned char b = 0; b < 15; ++b) message.push_back(b);
  EXPECT_EQ(SipHash24(message.data(), message.size(), key), 0xa129ca6149be45e5ull);
  EXPECT_EQ(SipHash24("", 0, key), 0x726fdb47dd0e0e31ull);

  // Every length around the word boundaries, and a grid set's length, as OpenSSL has it.
  const SipHashKey other{0x1234567890abcdefull, 0xfedcba0987654321ull};
  // Lengths 0 to 17 cover empty input, partial 8-byte words and whole ones, and 63, 64 and 1584
  // are longer inputs. Each length is run at both round counts.
  for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 1584}) {
    std::vector<unsigned char> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
    EXPECT_EQ(SipHash24(data.data(), n, other), ReferenceSipHash(data, other, 2, 4)) << n;
    EXPECT_EQ(SipHash13(data.data(), n, other), ReferenceSipHash(data, other, 1, 3)) << n;
  }
}
