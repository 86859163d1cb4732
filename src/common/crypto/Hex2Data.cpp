/*
 * Turns pairs of upper-case hex digits into bytes, adding each value into the caller's zero-filled
 * buffer.
 */
#include "common/crypto/Hex2Data.h"

#include <cstring>

namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

long Hex2Data(const char* hex, unsigned char* out) {
  if (!hex) return 0;
  const long n = (long)(strlen(hex) / 2);
  for (long i = 0; i < n; ++i) out[i] = (unsigned char)(out[i] + Nibble(hex[2 * i]) * 16 + Nibble(hex[2 * i + 1]));
  return n;
}
