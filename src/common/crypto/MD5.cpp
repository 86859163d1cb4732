/*
 * Computes MD5 with its own block transform. HashBuffer feeds whole 64-byte blocks to Transform,
 * then pads the tail in a local buffer and transforms that. The text helpers hash strings into the
 * four state words. HashPassword renders those words as hex through MD5_Encode, HashHTTP gives the
 * same text form, and HashNumber hashes a number's decimal text.
 */
#include "common/crypto/MD5.h"

#include <cstdio>
#include <cstring>

namespace {

// n is always between 4 and 23 here, so neither shift reaches 32.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The rotation amount for each of the 64 steps: four values per round, repeated four times.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) x 2^32), the table of RFC 1321.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

void Transform(uint32_t state[4], const unsigned char* block) {
  uint32_t x[16];
  // Each 4-byte group is read least significant byte first, whatever the host byte order.
  for (int i = 0; i < 16; ++i)
    x[i] = (uint32_t)block[i * 4] | ((uint32_t)block[i * 4 + 1] << 8) | ((uint32_t)block[i * 4 + 2] << 16) |
           ((uint32_t)block[i * 4 + 3] << 24);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // Each of the four rounds of 16 steps uses its own mixing function and order of message words.
    // For example, step 17 reads word (5 × 17 + 1) mod 16 = 6.
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t next = b + Rotl(a + f + kSine[i] + x[g], kShift[i]);
    // The four words shift by one position each step, and the new word enters at b.
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding the block's result onto the state chains the blocks together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void HashBuffer(unsigned char* data, unsigned int length, unsigned int* digest) {
  uint32_t state[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
  // Clears the low six bits. For 100 bytes, whole is 64 and rest is 36.
  const unsigned int whole = length & ~63u;
  for (unsigned int off = 0; off < whole; off += 64) Transform(state, data + off);

  // The padded tail: the remaining bytes, 0x80, zeros and the bit count in one or two blocks.
  unsigned char tail[128] = {};
  const unsigned int rest = length - whole;
  if (rest) memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  // The 0x80 marker and the 8-byte length must fit after the rest. A rest of up to 55 bytes fits
  // in one block; 56 to 63 bytes need a second block.
  const unsigned int tailLength = rest < 56 ? 64 : 128;
  const uint32_t bits = length * 8u;  // modulo 2^32, upper word zero
  // Only the low four of the eight length bytes are written; the others stay zero from the
  // initializer.
  for (int i = 0; i < 4; ++i) tail[tailLength - 8 + i] = (unsigned char)(bits >> (8 * i));
  Transform(state, tail);
  if (tailLength == 128) Transform(state, tail + 64);

  for (int i = 0; i < 4; ++i) digest[i] = state[i];
}

void HashPassword(const char* text, unsigned int* digest) {
  // A null text hashes as the empty string.
  if (!text) text = "";
  HashBuffer((unsigned char*)text, (unsigned int)strlen(text), digest);
}

CString HashPassword(const char* text) {
  unsigned int digest[4];
  HashPassword(text, digest);
  unsigned char bytes[16];
  MD5_Encode(digest, bytes);
  char hex[33];
  // Each byte becomes two upper-case digits. snprintf with size 3 also writes a terminator, so the
  // last call ends the 32-digit string at hex[32].
  for (int i = 0; i < 16; ++i) snprintf(hex + i * 2, 3, "%02X", bytes[i]);
  return CString(hex);
}

CString HashHTTP(const char* text) { return HashPassword(text); }

int HashNumber(long value) {
  char text[16];
  // Sixteen characters hold any int with its sign and terminator.
  snprintf(text, sizeof text, "%d", (int)value);
  unsigned int digest[4];
  HashPassword(text, digest);
  return (int)digest[0];
}

void MD5_Encode(const unsigned int* words, unsigned char* out) {
  // Each word is written least significant byte first, which is MD5's byte order for the digest.
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) out[w * 4 + i] = (unsigned char)(words[w] >> (8 * i));
}
