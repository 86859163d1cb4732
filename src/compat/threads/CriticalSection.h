// The Win32 critical section: a recursive pthread mutex and its attribute object.
#pragma once

#include <pthread.h>

struct _CRITICAL_SECTION {
  pthread_mutex_t mutex;
  pthread_mutexattr_t attr;
};
typedef _CRITICAL_SECTION CRITICAL_SECTION;
typedef _CRITICAL_SECTION* LPCRITICAL_SECTION;

// Attribute init, type recursive, mutex init.
inline void InitializeCriticalSection(_CRITICAL_SECTION* cs) {
  pthread_mutexattr_init(&cs->attr);
  pthread_mutexattr_settype(&cs->attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &cs->attr);
}
