// A recursive pthread mutex: the owning thread may lock it again, and unlocks it as often.
#pragma once

#include <pthread.h>

#include "compat/system/Win32Types.h"

class CMutexrRecursive {
 public:
  CMutexrRecursive() {
    pthread_mutexattr_init(&m_attr);
    pthread_mutexattr_settype(&m_attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &m_attr);
  }
  ~CMutexrRecursive() {
    pthread_mutex_destroy(&m_mutex);
    pthread_mutexattr_destroy(&m_attr);
  }
  CMutexrRecursive(const CMutexrRecursive&) = delete;
  CMutexrRecursive& operator=(const CMutexrRecursive&) = delete;

  BOOL Lock() { return pthread_mutex_lock(&m_mutex) == 0; }
  BOOL UnLock() { return pthread_mutex_unlock(&m_mutex) == 0; }
  pthread_mutex_t* GetMutex() { return &m_mutex; }

 private:
  pthread_mutex_t m_mutex;
  pthread_mutexattr_t m_attr;
};
