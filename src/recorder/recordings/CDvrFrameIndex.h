// One footage span of a footage list: a run of frames first..last of one recording file,
// and where that run lies in the list as a whole (positions chain the spans: a span's first
// position is the previous span's last position + 1).
#pragma once

#include <cstdint>

#include "compat/time/CDateTime.h"
#include "compat/strings/CString.h"

class CDvrFrameIndex {
 public:
  CDvrFrameIndex() = default;
  virtual ~CDvrFrameIndex() = default;

  int64_t Length() const { return m_nLastFrame - m_nFirstFrame + 1; }

  int64_t m_nFirstFrame = 0;
  int64_t m_nLastFrame = -1;
  int64_t m_nFirstPosition = 0;
  int64_t m_nLastPosition = -1;
  CDateTime m_oStart;
  CDateTime m_oEnd;
  // record_constant + 2 x record_motion + 4 x record_alarm of the recording.
  int64_t m_nRecordMode = 0;
  // The recording file: directory followed by file name, as the database gives them.
  CString m_sPath;
  int64_t m_nCamera = 0;
};
