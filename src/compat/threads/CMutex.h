// A plain (non-recursive) pthread mutex: a thread must not lock it twice.
#pragma once

#include <pthread.h>

#include "compat/system/Win32Types.h"

class CMutex {
 public:
  CMutex() { pthread_mutex_init(&m_mutex, nullptr); }
  ~CMutex() { pthread_mutex_destroy(&m_mutex); }
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  BOOL Lock() { return pthread_mutex_lock(&m_mutex) == 0; }
  BOOL UnLock() { return pthread_mutex_unlock(&m_mutex) == 0; }
  pthread_mutex_t* GetMutex() { return &m_mutex; }

 private:
  pthread_mutex_t m_mutex;
};
