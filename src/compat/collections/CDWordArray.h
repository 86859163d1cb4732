// CDWordArray: growable array of 32-bit values.
#pragma once

#include "compat/collections/CArray.h"

class CDWordArray : public CArray<DWORD, DWORD> {
 public:
  using CArray<DWORD, DWORD>::InsertAt;
  void InsertAt(int nStartIndex, CDWordArray* pNewArray) { CArray::InsertAt(nStartIndex, pNewArray); }
};
