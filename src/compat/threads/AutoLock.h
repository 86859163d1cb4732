// Scope holder of a CMutex: locked on construction, unlocked on destruction.
#pragma once

#include "compat/threads/CMutex.h"

class AutoLock {
 public:
  explicit AutoLock(CMutex* mutex) : m_mutex(mutex), m_locked(0) {
    if (m_mutex) m_locked = m_mutex->Lock() ? 1 : 0;
  }
  virtual ~AutoLock() {
    if (m_mutex && m_locked) m_mutex->UnLock();
  }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  CMutex* m_mutex;
  int m_locked;
};
