// A big-endian bit reader and writer over a byte buffer that the caller sizes.
#pragma once

class ippBitStream {
 public:
  explicit ippBitStream(unsigned char* buffer) : m_current(buffer), m_start(buffer), m_offset(0) {}

  // The low n bits of value (n <= 32), most significant first, merged into the partly
  // filled byte.
  void PutBits(unsigned int value, int n);
  void PutZeroBit() { PutBits(0, 1); }
  void PutMarkerBit() { PutBits(1, 1); }
  // Fills the current byte with a 0 and then 1 bits (a whole byte when it is aligned).
  void PutBitsAlign();
  // From the next byte boundary, the text with its NUL.
  void PutStr(const char* text);
  void AlignNextByte();
  void AlignPrevByte() { m_offset = 0; }

  unsigned int ShowBits(int n) const;
  unsigned int GetBits(int n);
  void FlushBits(int n);
  unsigned int ShowBitsAlign(int n) const;

  // Whole bytes touched so far.
  int BytesWritten() const { return (int)(m_current - m_start) + (m_offset ? 1 : 0); }

 private:
  unsigned char* m_current;
  unsigned char* m_start;
  int m_offset;  // bits used of the current byte, 0..7
};
