// The name dictionaries of named events and mutexes, shared by the handle files of the
// layer. All three are guarded together by one process-wide lock; reference counts of named
// records only change under it, so a create of a name never revives a record being freed.
#pragma once

#include "compat/threads/Handles.h"

enum class DicKind { Events, GlobalEvents, Mutexes };

// Holds dic_mutex for its lifetime; `locked` is false when the lock could not be taken.
class DicLock {
 public:
  DicLock();
  ~DicLock();
  DicLock(const DicLock&) = delete;
  DicLock& operator=(const DicLock&) = delete;
  bool locked;
};

// Each of these requires a DicLock held by the caller.
HandleRecord* DicFind(DicKind kind, const char* name);
bool DicInsert(DicKind kind, HandleRecord* record);
void DicRemove(DicKind kind, HandleRecord* record);
