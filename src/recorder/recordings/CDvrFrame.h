// One frame record of a recording index: where the frame lies in the recording file, its
// size, byte sum, kind, time, record-mode flags and the four motion grids. The record is
// 1664 bytes at fixed offsets, which is also its layout on disk in the newest index format;
// the fields are reached through accessors because several of them are unaligned.
//
// A collapsed record keeps only the first 80 bytes, followed by the 64-bit file offset of
// its grids (88 bytes in all).
#pragma once

#include <cstdint>
#include <cstring>

#include "compat/time/CDateTime.h"

struct VFSHANDLE;

class CDvrFrame {
 public:
  static constexpr unsigned kSize = 1664;
  static constexpr unsigned kCollapsedSize = 88;
  static constexpr unsigned kGridCells = 396;
  static constexpr unsigned kGrids = 4;
  static constexpr unsigned kGridOffset = 80;
  // A grid cell without motion.
  static constexpr uint8_t kNoMotion = 128;

  // Field offsets.
  static constexpr unsigned kOffKind = 0, kOffOffset32 = 4, kOffSize = 8, kOffCheckSum = 12, kOffRecordMode = 16,
                            kOffRate = 24, kOffHeaderValue = 32, kOffDate = 36, kOffDateStatus = 44,
                            kOffMillisecond = 48, kOffSequence = 56, kOffOffset64 = 64, kOffAlarm = 72;

  CDvrFrame() : m_bytes{} { Initialize(0); }

  // Kind word 1, offsets and sums 0, flags word 1 (stream 0 constant), the double at 24 1.0,
  // bytes 32..39 and 56..79 zero, and (for a full record) grid 0 without motion.
  void Initialize(int collapsed);

  // 0..3: the flag byte of stream n; 4: the OR of the four; then alarm (bit 2) gives 2,
  // motion (bit 1) 1, constant (bit 0) 0, nothing 4. Any other n gives 4.
  long GetRecordMode(long n) const;
  // True when one of the first n cells (n outside 0..396 counts as 396) has a non-zero mask
  // cell and a grid cell whose motion level (low seven bits) reaches the mask cell's.
  bool CheckForFrameMotion(const unsigned char* mask, long n, long grid) const;
  // Grid n (grid 0 for n >= 4 or negative).
  unsigned char* GetMotionFlag(long n);
  const unsigned char* GetMotionFlag(long n) const;
  // Copies one grid into grid n (grid 0 for n > 4), or all four grids for n = 4.
  void SetMotionFlag(const unsigned char* src, long n);

  // Collapsed records: the grids' offset in the index file, and a copy of grid n read from
  // there (a new 396-byte block, released with ReleaseDynamicMotionFlag; null on failure).
  void SetDynamicMotionFlag(uint64_t offset);
  unsigned char* GetDynamicMotionFlag(VFSHANDLE* file, long n) const;
  static void ReleaseDynamicMotionFlag(unsigned char* p);

  uint8_t Kind() const { return m_bytes[kOffKind]; }
  void SetKind(uint8_t kind) { m_bytes[kOffKind] = kind; }
  uint32_t Offset32() const { return Get<uint32_t>(kOffOffset32); }
  void SetOffset32(uint32_t v) { Set(kOffOffset32, v); }
  uint32_t Size() const { return Get<uint32_t>(kOffSize); }
  void SetSize(uint32_t v) { Set(kOffSize, v); }
  uint32_t CheckSum() const { return Get<uint32_t>(kOffCheckSum); }
  void SetCheckSum(uint32_t v) { Set(kOffCheckSum, v); }
  uint32_t RecordModeFlags() const { return Get<uint32_t>(kOffRecordMode); }
  void SetRecordModeFlags(uint32_t v) { Set(kOffRecordMode, v); }
  double Rate() const { return Get<double>(kOffRate); }
  void SetRate(double v) { Set(kOffRate, v); }
  uint32_t HeaderValue() const { return Get<uint32_t>(kOffHeaderValue); }
  void SetHeaderValue(uint32_t v) { Set(kOffHeaderValue, v); }
  uint64_t Sequence() const { return Get<uint64_t>(kOffSequence); }
  void SetSequence(uint64_t v) { Set(kOffSequence, v); }
  uint64_t Offset64() const { return Get<uint64_t>(kOffOffset64); }
  void SetOffset64(uint64_t v) { Set(kOffOffset64, v); }
  uint32_t AlarmFlags() const { return Get<uint32_t>(kOffAlarm); }
  void SetAlarmFlags(uint32_t v) { Set(kOffAlarm, v); }

  // The frame time: OLE date, its status and the millisecond.
  CDateTime Time() const;
  void SetTime(const CDateTime& t);

  unsigned char* Bytes() { return m_bytes; }
  const unsigned char* Bytes() const { return m_bytes; }

 private:
  template <class T>
  T Get(unsigned offset) const {
    T v;
    std::memcpy(&v, m_bytes + offset, sizeof v);
    return v;
  }
  template <class T>
  void Set(unsigned offset, T v) {
    std::memcpy(m_bytes + offset, &v, sizeof v);
  }

  unsigned char m_bytes[kSize];
};

static_assert(sizeof(CDvrFrame) == CDvrFrame::kSize);
