// Scope holder of a CMutex or CMutexrRecursive: locked on construction, unlocked on
// destruction. For code that holds a lock for exactly one scope and never releases it early.
#pragma once

template <class Mutex>
class ScopedLock {
 public:
  explicit ScopedLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~ScopedLock() { m_mutex.UnLock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Mutex& m_mutex;
};
