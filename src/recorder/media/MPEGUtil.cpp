/*
 * Finds MPEG start codes in byte buffers and reads or edits the bytes after them. MPEGFindNextCode
 * underlies the 576-line test and the in-place crop of MPEGEditFrame. FirstPicture feeds frame
 * typing and the temporal reference, and MPEGGetCode supplies the four-byte reads for pack
 * parsing. MPEGFindNextHeader uses the IPP byte-pattern search instead of a word compare.
 */
#include "recorder/media/MPEGUtil.h"

#include <cstring>

#include "compat/system/IppPrimitives.h"
#include "recorder/media/CodecUtil.h"

int MPEGFindNextCode(const unsigned char* buffer, int n, DWORD code) {
  if (!buffer) return n;
  // The loop runs while i < n - 4, so for n = 8 offsets 0 to 3 are tried. Returning n on a miss
  // lets callers test "< length".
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
  // The 576-line test scans the whole buffer, independently of the two searches that follow.
  const bool lines576 = MPEGFindNextCode(buffer, length, 0x00000124) < length;
  DWORD from, to;
  // For example, mask 2 on a 480-line picture cuts from 00 00 01 11 to 00 00 01 1E, and mask 4
  // takes the second branch. Masks such as 5 or 6 return the picture unchanged.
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
  if (first >= length || second >= length || first >= second) return n;
  // The regions overlap, hence memmove. With length 1000, first 200 and second 500, the 500 tail
  // bytes move down and 700 is returned. Bytes past the new length keep their old values.
  memmove(buffer + first, buffer + second, (size_t)(length - second));
  return (unsigned int)(length - (second - first));
}

DWORD MPEGGetCode(const unsigned char* buffer, int n, int i) {
  if (!buffer || i < 0 || n < 4 || i > n - 4) return 0;
  return (DWORD)buffer[i] << 24 | (DWORD)buffer[i + 1] << 16 | (DWORD)buffer[i + 2] << 8 | buffer[i + 3];
}

void MPEGSetCode(unsigned char* buffer, unsigned char code) {
  if (!buffer) return;
  buffer[0] = 0;
  buffer[1] = 0;
  buffer[2] = 1;
  // Writes four bytes unconditionally, so the buffer must hold at least four.
  buffer[3] = code;
}

namespace {

// The offset of the first picture start code at a multiple of 4 whose coding-type byte (at
// +5) still lies in the buffer; -1 when none.
int FirstPicture(const unsigned char* buffer, int n) {
  if (!buffer) return -1;
  for (int i = 0; n >= 6 && i <= n - 6; i += 4) {
    if (MPEGGetCode(buffer, n, i) == 0x00000100) return i;
  }
  return -1;
}

}  // namespace

eFrameType MPEGCheckFrameType(const unsigned char* buffer, int n) {
  const int hit = FirstPicture(buffer, n);
  if (hit < 0) return eFrameUnknown;
  // Bits 3 and 4 of the byte 5 past the start code select the type. Any other value maps to
  // unknown.
  switch ((buffer[hit + 5] >> 3) & 3) {
    case 1:
      return eFrameKey;
    case 2:
      return eFramePredicted;
    case 3:
      return eFrameBidirectional;
    default:
      return eFrameUnknown;
  }
}

int MPEGGetTemproalRef(const unsigned char* buffer, int n) {
  const int hit = FirstPicture(buffer, n);
  if (hit < 0) return 0;
  // Byte +4 supplies the top eight bits and the top two bits of byte +5 the rest: bytes 0x05 and
  // 0x80 give 20 + 2 = 22.
  return (buffer[hit + 4] << 2) + (buffer[hit + 5] >> 6);
}

int MPEGFindNextHeader(const unsigned char* buffer, int n, int from, int& code) {
  // code is set before any check, so every failure leaves 255.
  code = 255;
  if (!buffer || from < 0 || n - from < 3) return -1;
  static const Ipp8u prefix[3] = {0, 0, 1};
  int index = -1;
  if (ippsFind_8u(buffer + from, n - from, prefix, 3, &index) != ippStsNoErr || index < 0) return -1;
  const int at = from + index;
  // index is relative to from. A prefix whose fourth byte would lie at or past n is treated as not
  // found.
  if (at + 3 >= n) return -1;
  code = buffer[at + 3];
  return at;
}

int MPEGParserFrame(const unsigned char* buffer, int n, eFrameType& kind) {
  // kind is filled before the checks, so it holds the frame type even when 0 is returned.
  kind = MPEGCheckFrameType(buffer, n);
  if (n < 5 || MPEGGetCode(buffer, n, 0) != 0x000001BA || kind == eFrameUnknown) return 0;
  for (int i = 4; i <= n - 4; i += 4) {
    if (MPEGGetCode(buffer, n, i) == 0x000001BA) return i;
  }
  return n;
}

long MPEGTransferedChannel(long channel, long mask) {
  // XOR toggles the channel's bit: channel 2 with mask 0xF gives 0xB.
  if (channel >= 0 && channel <= 3) return (mask ^ (1L << channel)) & 0xF;
  if (channel == 4) return 15;
  return mask & 0xF;
}
