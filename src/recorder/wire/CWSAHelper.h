// The lock around name resolution: gethostbyname returns a buffer shared by the whole
// process, so every resolution of the socket layer is made while holding it.
#pragma once

#include <pthread.h>

class CWSAHelper {
 public:
  // Constant-initialised, so the lock works while static objects of any file are built or
  // torn down; it is never destroyed.
  constexpr CWSAHelper() : m_pcsGetHostByName(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
  CWSAHelper(const CWSAHelper&) = delete;
  CWSAHelper& operator=(const CWSAHelper&) = delete;

  void Lock() { pthread_mutex_lock(&m_pcsGetHostByName); }
  void Unlock() { pthread_mutex_unlock(&m_pcsGetHostByName); }

  static CWSAHelper c_oWSAHelper;

 private:
  pthread_mutex_t m_pcsGetHostByName;  // recursive
};

// Holds the resolver lock for a scope.
class CWSAHelperLock {
 public:
  CWSAHelperLock() { CWSAHelper::c_oWSAHelper.Lock(); }
  ~CWSAHelperLock() { CWSAHelper::c_oWSAHelper.Unlock(); }
  CWSAHelperLock(const CWSAHelperLock&) = delete;
  CWSAHelperLock& operator=(const CWSAHelperLock&) = delete;
};
