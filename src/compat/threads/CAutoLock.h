// Counted holder of a recursive mutex (a critical section): every lock it took is released
// by Unlock or, at the latest, by its destruction.
#pragma once

#include <pthread.h>

#include "compat/threads/CriticalSection.h"
#include "compat/system/Win32Types.h"

class CAutoLock {
 public:
  CAutoLock(_CRITICAL_SECTION& cs, int lockNow) : m_cs(&cs), m_count(0) {
    if (lockNow) {
      pthread_mutex_lock(&m_cs->mutex);
      m_count = 1;
    }
  }
  ~CAutoLock() {
    while (m_count > 0) {
      --m_count;
      pthread_mutex_unlock(&m_cs->mutex);
    }
  }
  // A copy would release the same locks twice.
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

  // Releases one of the locks held; returns how many are left (0 and no effect when none).
  UINT Unlock() {
    if (m_count == 0) return 0;
    --m_count;
    pthread_mutex_unlock(&m_cs->mutex);
    return m_count;
  }

 private:
  _CRITICAL_SECTION* m_cs;
  UINT m_count;
};
