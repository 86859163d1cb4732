/*
 * Reads and writes a caller's byte buffer bit by bit, most significant bit first. m_current is the
 * byte in use and m_offset counts its used bits. Put, Get, Flush and Align move that position,
 * while the Show methods only peek through copies of it.
 */
#include "recorder/media/ippBitStream.h"

#include <cstring>

void ippBitStream::PutBits(unsigned int value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    const unsigned bit = (value >> i) & 1;
    const unsigned char mask = (unsigned char)(0x80 >> m_offset);
    if (m_offset == 0) *m_current = 0;
    if (bit)
      *m_current |= mask;
    else
      *m_current &= (unsigned char)~mask;
    if (++m_offset == 8) {
      m_offset = 0;
      ++m_current;
    }
  }
}

void ippBitStream::PutBitsAlign() {
  const int n = 8 - m_offset;
  // At offset 3, n is 5 and the bits 01111 are written; when the stream is aligned, a whole 0x7F
  // byte is written.
  PutBits((1u << (n - 1)) - 1, n);
}

void ippBitStream::PutStr(const char* text) {
  AlignNextByte();
  const size_t n = strlen(text) + 1;
  memcpy(m_current, text, n);
  m_current += n;
}

void ippBitStream::AlignNextByte() {
  if (m_offset) {
    m_offset = 0;
    ++m_current;
  }
}

unsigned int ippBitStream::ShowBits(int n) const {
  unsigned int v = 0;
  const unsigned char* p = m_current;
  int off = m_offset;
  for (int i = 0; i < n; ++i) {
    v = v << 1 | ((*p >> (7 - off)) & 1);
    if (++off == 8) {
      off = 0;
      ++p;
    }
  }
  return v;
}

unsigned int ippBitStream::GetBits(int n) {
  const unsigned int v = ShowBits(n);
  FlushBits(n);
  return v;
}

void ippBitStream::FlushBits(int n) {
  // Example: offset 5 plus 12 bits gives 17, so the position moves two bytes on and the offset
  // becomes 1.
  m_offset += n;
  m_current += m_offset / 8;
  m_offset %= 8;
}

unsigned int ippBitStream::ShowBitsAlign(int n) const {
  ippBitStream copy = *this;
  copy.AlignNextByte();
  return copy.ShowBits(n);
}
