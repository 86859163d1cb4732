/*
 * Checks the session cipher against OpenSSL. Whole 16-byte blocks must equal AES-128 in ECB mode
 * under the same key. The 0 to 15 tail bytes must pass one by one through a 256-entry substitution
 * table: the encrypt table on the way in, the decrypt table on the way back. Expected builds that
 * reference output, and the tests cover both ProcessString forms, the absence of chaining, the
 * tables' inverse relation and the refusal of keys of the wrong length.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <set>
#include <vector>

#include "common/crypto/OrvexEncryption.h"

namespace {

const unsigned char kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

using Bytes = std::vector<unsigned char>;

// Plain AES-128 ECB of whole blocks by OpenSSL: the independent reference.
Bytes ReferenceAesEcb(const unsigned char* data, size_t length, bool encrypt) {
  // Sized 16 past the input so the final call has room, though with padding off it adds nothing.
  Bytes out(length + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey, nullptr, encrypt ? 1 : 0);
  // With padding off, n input bytes give n output bytes and no extra block; callers pass only
  // multiples of 16.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0, tail = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, data, (int)length);
  EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize((size_t)(n + tail));
  return out;
}

// What the session cipher must give: AES blocks, then the tail bytes through the table.
Bytes Expected(const Bytes& in, bool encrypt) {
  // Rounds down to a multiple of 16: for 20 bytes, 16 go through AES and 4 through the table.
  const size_t whole = in.size() / 16 * 16;
  Bytes out = ReferenceAesEcb(in.data(), whole, encrypt);
  const unsigned char* table = encrypt ? OrvexEncryption::_encrypt_dictionary : OrvexDecryption::_decrypt_dictionary;
  for (size_t i = whole; i < in.size(); ++i) out.push_back(table[in[i]]);
  return out;
}

Bytes Plain(size_t length) {
  Bytes b(length);
  for (size_t i = 0; i < length; ++i) b[i] = (unsigned char)(i * 37 + 11);
  return b;
}

}  // namespace

TEST(OrvexEncryption, BlocksAreAesEcbAndTheTailGoesThroughTheTable) {
  // Lengths below, at and just past block multiples; 4099 is 256 blocks plus a 3-byte tail.
  for (size_t length : {0u, 1u, 15u, 16u, 20u, 32u, 33u, 4099u}) {
    const Bytes plain = Plain(length);

    OrvexEncryption encryptor(kKey, sizeof kKey);
    Bytes cipher = plain;
    encryptor.ProcessString(cipher.data(), cipher.size());
    EXPECT_EQ(cipher, Expected(plain, true)) << "length " << length;

    // The out/in form gives the same and leaves the input alone.
    Bytes copy(length);
    encryptor.ProcessString(copy.data(), plain.data(), plain.size());
    EXPECT_EQ(copy, cipher);

    OrvexDecryption decryptor(kKey, sizeof kKey);
    // Confirms that the reference undoes itself before it is trusted against the decryptor.
    EXPECT_EQ(Expected(cipher, false), plain);
    decryptor.ProcessString(cipher.data(), cipher.size());
    EXPECT_EQ(cipher, plain) << "length " << length;
  }
}

TEST(OrvexEncryption, EachBlockStandsAloneWithoutChaining) {
  Bytes data(48, 0x5A);  // three equal blocks
  OrvexEncryption encryptor(kKey, sizeof kKey);
  encryptor.ProcessString(data.data(), data.size());
  // Equal plain blocks give equal cipher blocks only if no block depends on the one before it.
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 16, data.begin() + 16));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 16, data.begin() + 32));
}

TEST(OrvexEncryption, SubstitutionTablesArePermutationsAndInverses) {
  std::set<int> seen;
  for (int i = 0; i < 256; ++i) {
    seen.insert(OrvexEncryption::_encrypt_dictionary[i]);
    EXPECT_EQ(OrvexDecryption::_decrypt_dictionary[OrvexEncryption::_encrypt_dictionary[i]], i);
  }
  // With 256 distinct outputs the encrypt table is a permutation, and the loop above shows the
  // decrypt table undoes it.
  EXPECT_EQ(seen.size(), 256u);
}

TEST(OrvexEncryption, KeyOfWrongLengthIsRefused) {
  EXPECT_THROW(OrvexEncryption(kKey, 5), CryptoPP::InvalidKeyLength);
  EXPECT_THROW(OrvexDecryption(kKey, 0), CryptoPP::InvalidKeyLength);
}
