/*
 * Copies a coded frame's bytes into the frame's own buffer, then moves its read offset forward as
 * parts of it are sent.
 */
#include "server/rtsp/CRTSPVideoData.h"

#include "compat/system/Logger.h"

CRTSPVideoData::CRTSPVideoData(const unsigned char* data, unsigned int size, int key, const CDateTime& time)
    : m_data(data, data + size), m_bKeyFrame(key), m_timestamp(time) {}

void CRTSPVideoData::RemoveData(unsigned int n) {
  // Clamping keeps the offset within the data, so GetDataSize cannot wrap: with 10 bytes left, n =
  // 15 leaves the frame empty.
  if (n > GetDataSize()) {
    LogOutputLevel(3, "RTSPVideoData", __LINE__, __func__, "ORVEX Ignored Assert");
    n = GetDataSize();
  }
  m_nOffset += n;
}
