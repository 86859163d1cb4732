/*
 * Reads and writes the fields of one frame record at fixed byte offsets, decodes its record-mode
 * flags, tests its motion grids against a mask, and for collapsed records reads one grid back from
 * the index file at the stored offset.
 */
#include "recorder/recordings/CDvrFrame.h"

#include "compat/system/Malloc.h"
#include "compat/files/VFSFunctions.h"

// Only these ranges are written; other bytes, such as the size at offset 8, keep what they held
// (zero for a new record).
void CDvrFrame::Initialize(int collapsed) {
  Set<uint32_t>(kOffKind, 1);
  SetOffset32(0);
  SetCheckSum(0);
  SetRecordModeFlags(1);
  SetRate(1.0);
  std::memset(m_bytes + 32, 0, 8);
  std::memset(m_bytes + 56, 0, 24);
  if (!collapsed) std::memset(m_bytes + kGridOffset, kNoMotion, kGridCells);
}

long CDvrFrame::GetRecordMode(long n) const {
  const uint32_t flags = RecordModeFlags();
  uint8_t bits;
  // Worked: flags 0x00000402 give 1 for stream 0, 2 for stream 1, and 2 for n = 4, since alarm
  // outranks motion in the OR 0x06.
  if (n >= 0 && n <= 3) {
    bits = static_cast<uint8_t>(flags >> (8 * n));
  } else if (n == 4) {
    bits = static_cast<uint8_t>(flags | flags >> 8 | flags >> 16 | flags >> 24);
  } else {
    return 4;
  }
  if (bits & 4) return 2;
  if (bits & 2) return 1;
  if (bits & 1) return 0;
  return 4;
}

bool CDvrFrame::CheckForFrameMotion(const unsigned char* mask, long n, long grid) const {
  if (!mask) return false;
  if (n < 0 || n > static_cast<long>(kGridCells)) n = kGridCells;
  const unsigned char* cells = GetMotionFlag(grid);
  for (long i = 0; i < n; ++i)
    if (mask[i] != 0 && (cells[i] & 127) >= (mask[i] & 127)) return true;
  return false;
}

unsigned char* CDvrFrame::GetMotionFlag(long n) {
  return m_bytes + kGridOffset + (n >= 0 && n < static_cast<long>(kGrids) ? n : 0) * kGridCells;
}

const unsigned char* CDvrFrame::GetMotionFlag(long n) const { return const_cast<CDvrFrame*>(this)->GetMotionFlag(n); }

void CDvrFrame::SetMotionFlag(const unsigned char* src, long n) {
  if (!src) return;
  if (n == 4) {
    std::memcpy(m_bytes + kGridOffset, src, kGrids * kGridCells);
    return;
  }
  std::memcpy(GetMotionFlag(n), src, kGridCells);
}

// The offset fills bytes 80..87, where a full record's grids begin.
void CDvrFrame::SetDynamicMotionFlag(uint64_t offset) { Set(kGridOffset, offset); }

unsigned char* CDvrFrame::GetDynamicMotionFlag(VFSHANDLE* file, long n) const {
  if (!file || n < 0 || n >= static_cast<long>(kGrids)) return nullptr;
  LARGE_INTEGER at;
  // Grid n lies n x 396 bytes past the stored offset; a short read frees the block and gives null.
  at.QuadPart = static_cast<LONGLONG>(Get<uint64_t>(kGridOffset) + static_cast<uint64_t>(n) * kGridCells);
  auto* grid = static_cast<unsigned char*>(Malloc(kGridCells, 0));
  if (!grid) return nullptr;
  DWORD read = 0;
  if (!VFSReadFileEx(file, at, nullptr, FILE_BEGIN, grid, kGridCells, &read, nullptr) || read != kGridCells) {
    void* p = grid;
    MemFreeEx(p);
    return nullptr;
  }
  return grid;
}

void CDvrFrame::ReleaseDynamicMotionFlag(unsigned char* p) {
  void* block = p;
  MemFreeEx(block);
}

CDateTime CDvrFrame::Time() const {
  CDateTime t(Get<double>(kOffDate));
  // A word beyond the known states (a damaged record) reads as invalid.
  const uint32_t status = Get<uint32_t>(kOffDateStatus);
  t.SetStatus(status <= COleDateTime::null ? static_cast<COleDateTime::DateTimeStatus>(status) : COleDateTime::invalid);
  t.SetMillisecond(static_cast<int>(Get<uint32_t>(kOffMillisecond)));
  return t;
}

void CDvrFrame::SetTime(const CDateTime& t) {
  Set(kOffDate, static_cast<double>(t.m_dt));
  Set(kOffDateStatus, static_cast<uint32_t>(t.GetStatus()));
  Set(kOffMillisecond, static_cast<uint32_t>(t.GetMillisecond()));
}
