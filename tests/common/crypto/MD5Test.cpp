#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "common/crypto/MD5.h"

namespace {

std::vector<unsigned char> ReferenceMd5(const std::vector<unsigned char>& data) {
  std::vector<unsigned char> digest(16);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_md5(), nullptr);
  return digest;
}

}  // namespace

TEST(MD5, KnownVectorsAsUpperCaseHex) {
  const struct {
    const char* text;
    const char* hex;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ((const char*)HashPassword(c.text), c.hex) << c.text;
    EXPECT_STREQ((const char*)HashHTTP(c.text), c.hex) << c.text;
  }
  EXPECT_STREQ((const char*)HashPassword(nullptr), "D41D8CD98F00B204E9800998ECF8427E");
}

// Every length around the padding boundaries (55/56 bytes, one and two tail blocks) matches
// OpenSSL's MD5, and the words come out as the digest's little-endian groups.
TEST(MD5, HashBufferMatchesReferenceAtBlockBoundaries) {
  for (unsigned int length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 1000u}) {
    std::vector<unsigned char> data(length);
    for (unsigned int i = 0; i < length; ++i) data[i] = (unsigned char)(i * 7 + 3);
    unsigned int words[4];
    HashBuffer(data.data(), length, words);
    std::vector<unsigned char> bytes(16);
    MD5_Encode(words, bytes.data());
    EXPECT_EQ(bytes, ReferenceMd5(data)) << "length " << length;
  }
}

TEST(MD5, WordsAndHashNumber) {
  unsigned int words[4];
  HashPassword("abc", words);
  EXPECT_EQ(words[0], 0x98500190u);  // bytes 90 01 50 98, least significant first
  EXPECT_EQ(words[3], 0x727FE128u);

  // HashNumber hashes the "%d" text of the low 32 bits.
  HashPassword("-1", words);
  EXPECT_EQ(HashNumber(-1), (int)words[0]);
  EXPECT_EQ(HashNumber(0xFFFFFFFFL), (int)words[0]);
  HashPassword("42", words);
  EXPECT_EQ(HashNumber(42), (int)words[0]);
}
