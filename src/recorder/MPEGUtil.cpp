/*
 * Finds four-byte big-endian codes in a buffer and cuts the bytes between two such codes out of a
 * frame, moving the tail down in place; the mask and the presence of code 0x124 choose the pair.
 */
#include "recorder/MPEGUtil.h"

#include <cstring>

int MPEGFindNextCode(const unsigned char* buffer, int n, DWORD code) {
  if (!buffer) return n;
  // Stops at n - 4, so a code in the last four bytes is never found, and n below 5 finds nothing.
  for (int i = 0; i < n - 4; ++i) {
    const DWORD value = (DWORD)buffer[i] << 24 | (DWORD)buffer[i + 1] << 16 | (DWORD)buffer[i + 2] << 8 | buffer[i + 3];
    if (value == code) return i;
  }
  return n;
}

unsigned int MPEGEditFrame(unsigned char* buffer, unsigned int n, long mask) {
  if (!buffer || (mask & 0xF) == 0xF) return n;
  // Offsets are ints: a picture is far below 2 GiB, and a longer buffer is left whole.
  if (n > 0x7FFFFFFFu) return n;
  const int length = (int)n;
  const bool lines576 = MPEGFindNextCode(buffer, length, 0x00000124) < length;
  DWORD from, to;
  if (mask < 4) {
    from = lines576 ? 0x00000114 : 0x00000111;
    to = lines576 ? 0x00000124 : 0x0000011E;
  } else if ((mask & 3) == 0) {
    from = 0x00000101;
    to = lines576 ? 0x00000112 : 0x0000010F;
  } else {
    return n;
  }
  const int first = MPEGFindNextCode(buffer, length, from);
  const int second = MPEGFindNextCode(buffer, length, to);
  // Missing or misordered codes leave the buffer whole.
  if (first >= length || second >= length || first >= second) return n;
  memmove(buffer + first, buffer + second, (size_t)(length - second));
  return (unsigned int)(length - (second - first));
}
