/*
 * Implements the paced, interruptible sleep. mmSleep asks SleepFor how long to wait, given the
 * tick count and the record of the previous call. It then waits on the stop event, or sleeps when
 * there is none, and records when it returned and how long it waited for the next paced call to
 * read. ResetTimer clears that record.
 */
#include "compat/time/CMMTimers.h"

#include <cerrno>
#include <ctime>

#include "compat/time/Clocks.h"
#include "compat/threads/Events.h"
#include "compat/threads/Waits.h"

namespace {

constexpr long kLongestSleep = 10000;

// Caps only the top; callers keep the 1 ms floor themselves.
long Limit(int64_t sleep) { return sleep > kLongestSleep ? kLongestSleep : (long)sleep; }

void PlainSleep(long ms) {
  // 1500 ms gives {1 s, 500000000 ns}.
  timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep stores the time still left in left, so an interrupted sleep resumes for the
  // remainder only; any other error ends it.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

CMMTimers::CMMTimers(unsigned int)
    : m_hStopEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hasPreviousTick(false),
      m_previousTick(0),
      m_previousSleep(0),
      m_useEvent(1) {}

CMMTimers::~CMMTimers() { CloseHandle(m_hStopEvent); }

void CMMTimers::SetStopEvent(void* h) {
  CloseHandle(m_hStopEvent);
  m_hStopEvent = nullptr;
  // The duplicate is this object's own handle, closed by it later; the caller keeps and closes h.
  if (h && !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &m_hStopEvent, 0, FALSE,
                            DUPLICATE_SAME_ACCESS))
    m_hStopEvent = nullptr;
}

HANDLE CMMTimers::GetStopEvent() { return m_hStopEvent; }

long CMMTimers::SleepFor(uint64_t now, long ms, int paced, int absolute) const {
  // Equal ticks, or no earlier call, fall through to a plain sleep of ms.
  if (paced && m_hasPreviousTick && m_previousTick < now) {
    const int64_t elapsed = (int64_t)(now - m_previousTick);
    if (absolute) {
      // ms 100 with 30 elapsed waits 70; with 120 elapsed it waits 1.
      const int64_t left = (int64_t)ms - elapsed;
      return left > 0 ? Limit(left) : 1;
    }
    // ms 100 after a 100 ms sleep with 130 elapsed: over is 30, so the wait is 70.
    const int64_t over = elapsed - m_previousSleep;
    return over < ms ? Limit((int64_t)ms - over) : 1;
  }
  if (ms < 1) return 1;
  return Limit(ms);
}

BOOL CMMTimers::mmSleep(long ms, int paced, int absolute) {
  const long sleep = SleepFor(GetTickCount(), ms, paced, absolute);
  BOOL result;
  if (m_useEvent && m_hStopEvent) {
    result = WaitForSingleObject(m_hStopEvent, (DWORD)sleep) != WAIT_OBJECT_0;
  } else {
    // Without an event nothing can end the sleep early, but the time must still pass: a
    // loop paced by a wait that fails at once would spin.
    PlainSleep(sleep);
    result = TRUE;
  }
  // Recorded after the wait, so the work done after this return is taken off the next paced call.
  m_previousSleep = sleep;
  m_previousTick = GetTickCount();
  m_hasPreviousTick = true;
  return result;
}

// Never absolute: only the overrun past the previous sleep is subtracted.
BOOL CMMTimers::PulseTimers(long ms, int paced) { return mmSleep(ms, paced, 0); }

uint64_t CMMTimers::GetTickCount() { return ::GetTickCount(); }

void CMMTimers::ResetTimer() { m_hasPreviousTick = false; }

int CMMTimers::StartTimer(long, int) { return 0; }

int CMMTimers::StopTimer() { return 0; }
