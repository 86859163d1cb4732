// The interruptible, paced sleep of worker loops.
//
// mmSleep waits on the object's stop event, so setting that event ends the sleep at once. A
// loop that calls mmSleep(period, 1, 1) after each piece of work runs once per period: the
// time since the previous mmSleep returned is taken off the next wait. No wait is longer
// than 10 s.
#pragma once

#include <cstdint>

#include "compat/system/Win32Types.h"

class CMMTimers {
 public:
  // Its own manual-reset stop event; no previous tick. The argument is not used.
  explicit CMMTimers(unsigned int unused = 0);
  virtual ~CMMTimers();
  CMMTimers(const CMMTimers&) = delete;
  CMMTimers& operator=(const CMMTimers&) = delete;

  // Closes the current event and shares h instead (none for null).
  void SetStopEvent(void* h);
  HANDLE GetStopEvent();
  // TRUE when the full time passed, FALSE when the stop event was set. With paced set the
  // time since the previous return is taken off ms: all of it with absolute set, else only
  // what exceeded the previous sleep. The wait is 1 ms to 10 s.
  BOOL mmSleep(long ms, int paced, int absolute);
  BOOL PulseTimers(long ms, int paced);
  // The millisecond clock (64 bits: pacing keeps working past 2^32 ms of uptime).
  virtual uint64_t GetTickCount();
  // Forgets the previous tick: the next paced sleep starts afresh.
  void ResetTimer();
  // Nothing to do on this platform: return 0.
  int StartTimer(long, int);
  int StopTimer();

 protected:
  // The wait of a call at `now`.
  long SleepFor(uint64_t now, long ms, int paced, int absolute) const;

  HANDLE m_hStopEvent;
  bool m_hasPreviousTick;
  uint64_t m_previousTick;  // GetTickCount when the previous mmSleep returned
  int64_t m_previousSleep;  // its wait, in ms
  int m_useEvent;
};
