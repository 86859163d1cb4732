// The outgoing throughput limiter shared by every HTTP session: the bytes of the last 256
// writes with their ticks; a write waits while the rate over the last 5 seconds is above the
// limit. Computed in 64 bits: no overflow above 4 MB in the window, no wrap of the tick.
#pragma once

#include "compat/threads/CMutexrRecursive.h"
#include "compat/system/Win32Types.h"

class CHTTPDThrottleControl {
 public:
  static constexpr int SAMPLES = 256;
  static constexpr DWORD WINDOW_MS = 5000;
  // Fewer samples than this: never a delay.
  static constexpr DWORD MIN_SAMPLES = 129;
  // Fewer samples inside the window than this: no delay.
  static constexpr int MIN_WINDOW_SAMPLES = 6;

  // The limit in MiB per second.
  explicit CHTTPDThrottleControl(unsigned int mibPerSecond);
  virtual ~CHTTPDThrottleControl() = default;
  CHTTPDThrottleControl(const CHTTPDThrottleControl&) = delete;
  CHTTPDThrottleControl& operator=(const CHTTPDThrottleControl&) = delete;

  // 0: send now (the bytes are recorded); 1: wait (10 ms on the sender's stop event) and ask again.
  int Process(unsigned int bytes);
  void AddSample(unsigned int bytes);
  int IsNeedDelay();

  ULONGLONG Limit() const { return m_nLimit; }

 protected:
  // The millisecond tick (32-bit, wrapping).
  virtual DWORD Now();

 private:
  CMutexrRecursive m_lock;
  ULONGLONG m_nLimit;
  DWORD m_bytes[SAMPLES] = {0};
  DWORD m_ticks[SAMPLES] = {0};
  BYTE m_nIndex = 0;
  DWORD m_nCount = 0;
};
