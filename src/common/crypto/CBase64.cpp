/*
 * Converts between bytes and Base64 text using two growable buffers the object owns: the decode
 * buffer holds bytes and the encode buffer holds text. Encode copies the input into the decode
 * buffer and writes four characters per three bytes, with optional CRLF breaks. Decode copies the
 * text into the encode buffer without whitespace and turns each four characters into three bytes
 * through a table built once. Returned pointers stay valid until a later call grows that buffer.
 */
#include "common/crypto/CBase64.h"

#include <cstring>
#include <mutex>

namespace {

const char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr unsigned char kNotInAlphabet = 0xFE;
constexpr unsigned char kPad = 0xFF;

// Room for n bytes and a terminator, in whole 4 KiB steps.
unsigned int Capacity(unsigned int n) { return (n / 4096) * 4096 + 4096; }

}  // namespace

unsigned char CBase64::m_DecodeTable[256];
bool CBase64::m_Init = false;

void CBase64::_Init() {
  // Built once, under a once-guard, so decoders on several threads may start together.
  static std::once_flag once;
  std::call_once(once, [] {
    memset(m_DecodeTable, kNotInAlphabet, sizeof m_DecodeTable);
    for (int i = 0; i < 64; ++i) {
      const unsigned char c = (unsigned char)Base64Digits[i];
      m_DecodeTable[c] = (unsigned char)i;
      // Both the 7-bit character and the same character with bit 7 set decode to that digit; every
      // other byte maps to kNotInAlphabet.
      m_DecodeTable[c | 0x80] = (unsigned char)i;  // high bit set: read as the 7-bit character
    }
    m_DecodeTable[(unsigned char)'='] = kPad;
    m_DecodeTable[(unsigned char)'=' | 0x80] = kPad;
    m_Init = true;
  });
}

CBase64::~CBase64() {
  delete[] m_pDBuffer;
  delete[] m_pEBuffer;
}

const unsigned char* CBase64::DecodedMessage() const { return m_pDBuffer; }
const char* CBase64::EncodedMessage() const { return m_pEBuffer; }
unsigned int CBase64::GetDecodedLength() { return m_nDDataLen; }

void CBase64::AllocEncode(unsigned int size) {
  // The buffer is replaced only when its capacity is not above size: size 100 gets 4096 and size
  // 4096 gets 8192, which always leaves room past size for a terminator. It is zeroed either way.
  if (m_nEBufLen <= size) {
    delete[] m_pEBuffer;
    m_pEBuffer = nullptr;
    m_nEBufLen = 0;
    m_pEBuffer = new char[Capacity(size)];
    m_nEBufLen = Capacity(size);
  }
  memset(m_pEBuffer, 0, m_nEBufLen);
  m_nEDataLen = 0;
}

void CBase64::AllocDecode(unsigned int size) {
  if (m_nDBufLen <= size) {
    delete[] m_pDBuffer;
    m_pDBuffer = nullptr;
    m_nDBufLen = 0;
    m_pDBuffer = new unsigned char[Capacity(size)];
    m_nDBufLen = Capacity(size);
  }
  memset(m_pDBuffer, 0, m_nDBufLen);
  m_nDDataLen = 0;
}

void CBase64::SetEncodeBuffer(unsigned char* text, unsigned int length) {
  AllocEncode(length);
  unsigned int n = 0;
  for (unsigned int i = 0; i < length; ++i)
    if (!_IsBadMimeChar(text[i])) m_pEBuffer[n++] = (char)text[i];
  m_nEDataLen = n;
}

void CBase64::SetDecodeBuffer(unsigned char* data, unsigned int length) {
  AllocDecode(length);
  if (length) memcpy(m_pDBuffer, data, length);
  m_nDDataLen = length;
}

bool CBase64::_IsBadMimeChar(unsigned char c) { return (c >= 7 && c <= 13) || c == ' '; }

void CBase64::_EncodeRaw(TempBucket& out, const TempBucket& in) {
  out.Clear();
  // Example: "Man" (0x4D, 0x61, 0x6E) gives 19, 22, 5, 46, which the alphabet turns into "TWFu".
  out.nData[0] = (unsigned char)(in.nData[0] >> 2);
  out.nData[1] = (unsigned char)(((in.nData[0] << 4) | (in.nData[1] >> 4)) & 0x3F);
  out.nData[2] = (unsigned char)(((in.nData[1] << 2) | (in.nData[2] >> 6)) & 0x3F);
  out.nData[3] = (unsigned char)(in.nData[2] & 0x3F);
  out.nSize = 4;
}

void CBase64::_DecodeRaw(TempBucket& out, const TempBucket& in) {
  // A value outside the alphabet (0xFE) enters the arithmetic as it is; only 8 bits are kept.
  out.Clear();
  out.nData[0] = (unsigned char)((in.nData[0] << 2) | (in.nData[1] >> 4));
  out.nData[1] = (unsigned char)((in.nData[1] << 4) | (in.nData[2] >> 2));
  out.nData[2] = (unsigned char)((in.nData[2] << 6) | in.nData[3]);
  out.nSize = 3;
}

void CBase64::_EncodeToBuffer(const TempBucket& decode, unsigned char* buffer) {
  TempBucket raw;
  _EncodeRaw(raw, decode);
  for (int i = 0; i < 4; ++i) buffer[i] = (unsigned char)Base64Digits[raw.nData[i] & 0x3F];
}

unsigned int CBase64::_DecodeToBuffer(const TempBucket& decode, unsigned char* buffer) {
  TempBucket raw;
  _DecodeRaw(raw, decode);
  for (int i = 0; i < 3; ++i) buffer[i] = raw.nData[i];
  return 3;
}

void CBase64::Encode(unsigned char* data, unsigned int length, unsigned int lineLength) {
  SetDecodeBuffer(data, length);
  // Example: 10 bytes need 4 * 4 + 1 = 17 characters; with lineLength 76, one line break adds 2,
  // giving 19.
  unsigned int size = 4 * ((length + 2) / 3) + 1;
  if (lineLength) size += 2 * ((size + lineLength - 1) / lineLength);
  AllocEncode(size);

  unsigned char* out = (unsigned char*)m_pEBuffer;
  unsigned int lineCount = 0;
  unsigned int i = 0;
  TempBucket bucket;
  for (; i + 3 <= length; i += 3) {
    bucket.Clear();
    memcpy(bucket.nData, m_pDBuffer + i, 3);
    bucket.nSize = 3;
    _EncodeToBuffer(bucket, out + m_nEDataLen);
    m_nEDataLen += 4;
    if (lineLength) {
      lineCount += 4;
      // The break follows the group that reaches lineLength, so a lineLength that is not a
      // multiple of four gives longer lines (10 gives lines of 12).
      if (lineCount >= lineLength) {
        out[m_nEDataLen++] = '\r';
        out[m_nEDataLen++] = '\n';
        lineCount = 0;
      }
    }
  }
  const unsigned int rest = length - i;
  if (rest) {
    bucket.Clear();
    // Clear leaves the missing bytes zero, and the last 3 - rest characters are then overwritten
    // with '=', so the one byte "M" gives "TQ==".
    memcpy(bucket.nData, m_pDBuffer + i, rest);
    bucket.nSize = (unsigned char)rest;
    _EncodeToBuffer(bucket, out + m_nEDataLen);
    m_nEDataLen += 4;
    for (unsigned int p = 0; p < 3 - rest; ++p) out[m_nEDataLen - 1 - p] = '=';
  }
}

void CBase64::Decode(unsigned char* text, unsigned int length) {
  // Only decoding uses m_DecodeTable; Encode reads Base64Digits directly.
  _Init();
  if (!text) length = 0;
  SetEncodeBuffer(text, length);
  // Sized from the text length, which exceeds what three bytes per four characters need.
  AllocDecode(length);

  const unsigned char* in = (const unsigned char*)m_pEBuffer;
  unsigned int pads = 0;
  unsigned int i = 0;
  TempBucket bucket;
  for (; i + 4 <= m_nEDataLen; i += 4) {
    bucket.Clear();
    for (int j = 0; j < 4; ++j) {
      unsigned char v = m_DecodeTable[in[i + j]];
      // Example: "TQ==" gives 19, 16 and two pads read as 0, so three bytes are written and the
      // two pads later bring the length down to 1.
      if (j >= 2 && v == kPad) {
        v = 0;
        ++pads;
      }
      bucket.nData[j] = v;
    }
    bucket.nSize = 4;
    m_nDDataLen += _DecodeToBuffer(bucket, m_pDBuffer + m_nDDataLen);
  }
  unsigned int written = m_nDDataLen;
  m_nDDataLen -= pads;

  const unsigned int tail = m_nEDataLen - i;
  if (tail) {
    // Text without its pad characters: the characters present give 6 bits each.
    bucket.Clear();
    unsigned int significant = 0;
    for (unsigned int j = 0; j < tail; ++j) {
      unsigned char v = m_DecodeTable[in[i + j]];
      if (v == kPad)
        v = 0;
      else
        ++significant;
      bucket.nData[j] = v;
    }
    bucket.nSize = (unsigned char)tail;
    const unsigned int end = m_nDDataLen + _DecodeToBuffer(bucket, m_pDBuffer + m_nDDataLen);
    if (end > written) written = end;
    // Without pads each character carries 6 bits: a tail of "TQ" gives 12 / 8 = 1 byte, "TWE"
    // gives 18 / 8 = 2, and a single character gives none.
    m_nDDataLen += (6 * significant) / 8;
  }
  // Bits beyond the last whole byte (and dropped pad bytes) must not show behind the result,
  // which callers read as a C string.
  if (written > m_nDDataLen) memset(m_pDBuffer + m_nDDataLen, 0, written - m_nDDataLen);
}

void CBase64::Encode(const char* text) {
  // A null text leaves both buffers as they were.
  if (!text) return;
  Encode((unsigned char*)text, (unsigned int)strlen(text), 0);
}

void CBase64::Decode(const char* text) {
  if (!text) return;
  Decode((unsigned char*)text, (unsigned int)strlen(text));
}
