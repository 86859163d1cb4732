// A named event shared with the recorder's other programs: created when it does not exist
// yet, opened otherwise; closed at the end only by the process that created it.
#pragma once

#include "compat/system/Win32Types.h"

class CSystemEvent {
 public:
  // Auto-reset, not signalled.
  explicit CSystemEvent(const char* name);
  ~CSystemEvent();
  CSystemEvent(const CSystemEvent&) = delete;
  CSystemEvent& operator=(const CSystemEvent&) = delete;

  HANDLE GetHandle() const { return m_hEvent; }
  int AlreadyExisted() const { return m_bAlreadyExisted; }

 private:
  HANDLE m_hEvent;
  int m_bAlreadyExisted;
};
