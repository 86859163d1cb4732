// One coded frame queued for an RTSP client: a private copy of the bytes, sent in one piece
// or in parts (the read pointer advances as parts go out).
#pragma once

#include <vector>

#include "compat/time/CDateTime.h"

class CRTSPVideoData {
 public:
  CRTSPVideoData(const unsigned char* data, unsigned int size, int key, const CDateTime& time);
  virtual ~CRTSPVideoData() = default;

  unsigned char* GetDataBuffer() { return m_data.data() + m_nOffset; }
  unsigned int GetDataSize() const { return static_cast<unsigned int>(m_data.size()) - m_nOffset; }
  // Advances past n bytes; more than remain empties the frame (logged).
  void RemoveData(unsigned int n);
  int IsKeyFrame() const { return m_bKeyFrame; }
  // 1 once a part of it has been sent.
  int IsInSend() const { return m_nOffset != 0; }
  const CDateTime& GetTimestamp() const { return m_timestamp; }
  void SetTimestamp(const CDateTime& time) { m_timestamp = time; }

 private:
  std::vector<unsigned char> m_data;
  unsigned int m_nOffset = 0;
  int m_bKeyFrame;
  CDateTime m_timestamp;
};
