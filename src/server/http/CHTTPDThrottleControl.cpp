/*
 * Limits outgoing bytes per second by keeping the size and tick of the most recent writes in a
 * 256-entry ring. Process, under the lock, first asks IsNeedDelay; a write is recorded only when
 * no delay is due. A sender told to wait therefore adds nothing to the ring until the rate has
 * fallen.
 */
#include "server/http/CHTTPDThrottleControl.h"

#include "compat/time/Clocks.h"
#include "compat/system/Logger.h"
#include "compat/threads/ScopedLock.h"

// Bytes per second: 2 MiB/s gives 2 << 20 = 2097152.
CHTTPDThrottleControl::CHTTPDThrottleControl(unsigned int mibPerSecond)
    : m_nLimit(static_cast<ULONGLONG>(mibPerSecond) << 20) {}

DWORD CHTTPDThrottleControl::Now() { return static_cast<DWORD>(GetTickCount()); }

void CHTTPDThrottleControl::AddSample(unsigned int bytes) {
  m_bytes[m_nIndex] = bytes;
  m_ticks[m_nIndex] = Now();
  ++m_nIndex;  // wraps at 256
  if (m_nCount < SAMPLES) ++m_nCount;
}

int CHTTPDThrottleControl::IsNeedDelay() {
  if (m_nCount < MIN_SAMPLES) return 0;
  const DWORD now = Now();
  ULONGLONG sum = 0;
  int inside = 0;
  DWORD oldest = now;
  for (DWORD i = 0; i < m_nCount; ++i) {
    // The BYTE cast keeps the index modulo 256, so the walk runs from newest to oldest. With
    // m_nIndex 0 and i 0, for example, it reads slot 255.
    const BYTE at = static_cast<BYTE>(m_nIndex - 1 - i);
    // Ages, not tick values, are compared: correct across the tick's wrap and in the first
    // seconds after start, when "now - 5000" would wrap.
    if (static_cast<DWORD>(now - m_ticks[at]) > WINDOW_MS) break;
    sum += m_bytes[at];
    ++inside;
    oldest = m_ticks[at];
  }
  const DWORD span = now - oldest;
  if (inside < MIN_WINDOW_SAMPLES || span == 0) return 0;
  // Example: 3000000 bytes with the oldest sample 2000 ms old gives 1500000 B/s, which is above a
  // 1 MiB/s limit of 1048576, so the answer is 1.
  const ULONGLONG rate = sum * 1000 / span;
  return m_nLimit < rate ? 1 : 0;
}

int CHTTPDThrottleControl::Process(unsigned int bytes) {
  ScopedLock hold(m_lock);
  try {
    if (IsNeedDelay()) return 1;
    AddSample(bytes);
  } catch (...) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "ORVEX Ignored Assert");
  }
  return 0;
}
