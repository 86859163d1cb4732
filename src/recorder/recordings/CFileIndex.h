// Base of the recording indexes: the recursive mutex that guards an index.
#pragma once

#include "compat/threads/CMutexrRecursive.h"
#include "compat/threads/ScopedLock.h"

class CFileIndex {
 public:
  CFileIndex() = default;
  virtual ~CFileIndex() = default;
  CFileIndex(const CFileIndex&) = delete;
  CFileIndex& operator=(const CFileIndex&) = delete;

 protected:
  // Holds the index's mutex for a scope.
  class Guard : public ScopedLock<CMutexrRecursive> {
   public:
    explicit Guard(CFileIndex& index) : ScopedLock(index.m_lock) {}
  };

  CMutexrRecursive m_lock;
};
