// A file-level static lock: one recursive mutex, taken through CAutoLock like a critical
// section ("static CClassLocker c_lock; ... CAutoLock lock(c_lock, 1);").
//
// It is usable from the very start of the program and to its very end: the mutex is
// initialised as a constant (before any constructor of any file runs), so a static object
// of another file may lock it from its own constructor, and the destructor leaves it intact,
// so static destructors and threads still running at exit may lock it after this object's
// own destruction.
#pragma once

#include <pthread.h>

#include "compat/threads/CriticalSection.h"

class CClassLocker : public _CRITICAL_SECTION {
 public:
  constexpr CClassLocker() : _CRITICAL_SECTION{PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, {}} {}
  ~CClassLocker() {}
  CClassLocker(const CClassLocker&) = delete;
  CClassLocker& operator=(const CClassLocker&) = delete;
};
