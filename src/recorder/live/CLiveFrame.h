// One picture (or status) from the recorder's live port, as CLiveStream queues it for its
// consumer. Frames are reused: Reset keeps the two buffers, which only grow.
#pragma once

#include "compat/time/CDateTime.h"
#include "compat/system/Win32Types.h"

// Status of a frame: 0 a picture; otherwise what the live port or the connection reported.
enum : int {
  LIVEFRAME_OK = 0,
  LIVEFRAME_CONNECT_FAILED = -1,
  LIVEFRAME_NO_SIGNAL = -2,     // "NOSN"
  LIVEFRAME_UNKNOWN_TAG = -3,
  LIVEFRAME_BAD_LENGTH = -4,    // length out of range
  LIVEFRAME_BAD_CHECKSUM = -5,
  LIVEFRAME_CLOSED_EARLY = -6,  // closed before any valid frame
  LIVEFRAME_BLANK = -7,         // "BLNK"
  LIVEFRAME_NO_STREAM = -8,     // "NOST"
};

class CLiveFrame {
 public:
  static constexpr unsigned MOTION_MAP_SIZE = 396;  // 22 x 18 cells
  static constexpr DWORD CHECKSUM_NOT_CHECKED = 0xFFFF;

  CLiveFrame();
  ~CLiveFrame();
  CLiveFrame(const CLiveFrame&) = delete;
  CLiveFrame& operator=(const CLiveFrame&) = delete;

  // Grow the data buffer to at least size bytes / the motion map to its 396 bytes; false
  // when memory runs out.
  bool AllocateFrame(size_t size);
  bool AllocateMB();
  // Clears every field but the buffers.
  void Reset();
  // Sums the data into the computed checksum; status -5 when the header's checksum is
  // neither 0xFFFF nor that sum.
  void Checksum();

  bool IsKey() const;

  LONGLONG m_nLength;
  DWORD m_dwChecksum;
  float m_fFrameRate;
  CDateTime m_Time;
  DWORD m_dwFrameType;  // the frame kind in the top byte
  DWORD m_dwMotion;     // low byte set: a motion map follows the data
  DWORD m_dwSpare;
  unsigned char* m_pData;
  size_t m_nCapacity;
  unsigned char* m_pMB;
  int m_nStatus;
  DWORD m_dwComputedChecksum;
};
