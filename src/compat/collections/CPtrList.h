// CPtrList: doubly linked list of void* with POSITION iteration; nodes come from blocks.
// Find compares pointers by identity.
#pragma once

#include "compat/collections/CList.h"

class CPtrList : public CList<void*, void*> {
 public:
  explicit CPtrList(int nBlockSize = 10) : CList<void*, void*>(nBlockSize) {}
};
