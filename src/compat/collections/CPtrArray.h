// CPtrArray: growable array of void* (it never frees what the pointers point to).
#pragma once

#include "compat/collections/CArray.h"

class CPtrArray : public CArray<void*, void*> {
 public:
  using CArray<void*, void*>::InsertAt;
  void InsertAt(int nStartIndex, CPtrArray* pNewArray) { CArray::InsertAt(nStartIndex, pNewArray); }
};
