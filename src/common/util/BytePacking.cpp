/*
 * Writes and reads big-endian integer fields in caller-supplied byte buffers, and appends a
 * quoted-printable soft line break; no function here checks a buffer's length.
 */
#include "common/util/BytePacking.h"

// Bits above the low 16 are dropped: 0x12345 packs as {0x23, 0x45}.
void PackIntInto2Bytes(unsigned char* out, unsigned int value) {
  out[0] = (unsigned char)(value >> 8);
  out[1] = (unsigned char)value;
}

void PackIntInto4Bytes(unsigned char* out, unsigned int value) {
  out[0] = (unsigned char)(value >> 24);
  out[1] = (unsigned char)(value >> 16);
  out[2] = (unsigned char)(value >> 8);
  out[3] = (unsigned char)value;
}

unsigned int ReadIntFrom2Bytes(unsigned char* in) { return ((unsigned int)in[0] << 8) | in[1]; }

unsigned int ReadIntFrom4Bytes(unsigned char* in) {
  return ((unsigned int)in[0] << 24) | ((unsigned int)in[1] << 16) | ((unsigned int)in[2] << 8) | in[3];
}

// Each value keeps only its low 8 bits.
void PackIntInto8Bytes(unsigned char* out, unsigned int b0, unsigned int b1, unsigned int b2, unsigned int b3,
                       unsigned int b4, unsigned int b5, unsigned int b6, unsigned int b7) {
  const unsigned int values[8] = {b0, b1, b2, b3, b4, b5, b6, b7};
  for (int i = 0; i < 8; ++i) out[i] = (unsigned char)values[i];
}

// No terminating NUL is written; out needs three free bytes from position.
void AppendQuotedPrintableLineBreak(char* out, int& position) {
  out[position] = '=';
  out[position + 1] = '\r';
  out[position + 2] = '\n';
  position += 3;
}
