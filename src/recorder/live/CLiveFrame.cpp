/*
 * Holds one received live record and the buffers it reuses. The stream fills the header fields and
 * data, then calls Checksum to compare the sender's sum with one computed here. Reset readies a
 * pooled frame for its next use without releasing memory.
 */
#include "recorder/live/CLiveFrame.h"

#include <cstdlib>

#include "common/crypto/CheckSum.h"
#include "recorder/media/CodecUtil.h"

CLiveFrame::CLiveFrame() : m_pData(nullptr), m_nCapacity(0), m_pMB(nullptr) { Reset(); }

CLiveFrame::~CLiveFrame() {
  free(m_pData);
  free(m_pMB);
}

bool CLiveFrame::AllocateFrame(size_t size) {
  // The buffer never shrinks; when realloc fails, the old buffer and capacity stay valid.
  if (size <= m_nCapacity) return true;
  auto* p = static_cast<unsigned char*>(realloc(m_pData, size));
  if (!p) return false;
  m_pData = p;
  m_nCapacity = size;
  return true;
}

bool CLiveFrame::AllocateMB() {
  if (!m_pMB) m_pMB = static_cast<unsigned char*>(malloc(MOTION_MAP_SIZE));
  return m_pMB != nullptr;
}

void CLiveFrame::Reset() {
  m_nLength = 0;
  m_dwChecksum = 0;
  m_fFrameRate = 0;
  m_Time = CDateTime();
  m_dwFrameType = 0;
  m_dwMotion = 0;
  m_dwSpare = 0;
  m_nStatus = LIVEFRAME_OK;
  m_dwComputedChecksum = 0;
}

void CLiveFrame::Checksum() {
  // Summing a frame whose sender did not checksum it would only cost time.
  if (m_dwChecksum == CHECKSUM_NOT_CHECKED) {
    m_dwComputedChecksum = 0;
    return;
  }
  // A frame without data counts as summing to 0.
  m_dwComputedChecksum = m_pData && m_nLength > 0 ? (DWORD)CheckSum(m_pData, (unsigned)m_nLength) : 0;
  if (m_dwChecksum != m_dwComputedChecksum) m_nStatus = LIVEFRAME_BAD_CHECKSUM;
}

bool CLiveFrame::IsKey() const { return IsKeyFrame((unsigned char)(m_dwFrameType >> 24)); }
