// Base of the recording indexes: the recursive mutex that guards an index.
#pragma once

#include "compat/CMutexrRecursive.h"

class CFileIndex {
 public:
  CFileIndex() = default;
  virtual ~CFileIndex() = default;
  CFileIndex(const CFileIndex&) = delete;
  CFileIndex& operator=(const CFileIndex&) = delete;

 protected:
  // Holds the index's mutex for a scope.
  class Guard {
   public:
    explicit Guard(CFileIndex& index) : m_mutex(index.m_lock) { m_mutex.Lock(); }
    ~Guard() { m_mutex.UnLock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    CMutexrRecursive& m_mutex;
  };

  CMutexrRecursive m_lock;
};
