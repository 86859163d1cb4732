// CTypedPtrArray: a pointer array whose elements are typed pointers (the storage is the base
// pointer array's).
#pragma once

#include "compat/collections/CPtrArray.h"

// Wraps a pointer array so callers store and read TYPE pointers: each accessor forwards to
// BASE_CLASS and casts the void* it receives or returns. Storage, growth and index handling stay
// those of BASE_CLASS.
template <class BASE_CLASS, class TYPE>
class CTypedPtrArray : public BASE_CLASS {
 public:
  TYPE GetAt(int nIndex) const { return static_cast<TYPE>(BASE_CLASS::GetAt(nIndex)); }
  // Reinterprets the stored void* slot as a TYPE slot, so a write through the reference lands in
  // the base array's storage.
  TYPE& ElementAt(int nIndex) { return reinterpret_cast<TYPE&>(BASE_CLASS::ElementAt(nIndex)); }
  void SetAt(int nIndex, TYPE ptr) { BASE_CLASS::SetAt(nIndex, ptr); }
  void SetAtGrow(int nIndex, TYPE newElement) { BASE_CLASS::SetAtGrow(nIndex, newElement); }
  int Add(TYPE newElement) { return BASE_CLASS::Add(newElement); }
  int Append(const CTypedPtrArray& src) { return BASE_CLASS::Append(src); }
  void Copy(const CTypedPtrArray& src) { BASE_CLASS::Copy(src); }
  void InsertAt(int nIndex, TYPE newElement, int nCount = 1) { BASE_CLASS::InsertAt(nIndex, newElement, nCount); }
  void InsertAt(int nStartIndex, CTypedPtrArray* pNewArray) { BASE_CLASS::InsertAt(nStartIndex, pNewArray); }
  TYPE* GetData() { return reinterpret_cast<TYPE*>(BASE_CLASS::GetData()); }
  const TYPE* GetData() const { return reinterpret_cast<const TYPE*>(BASE_CLASS::GetData()); }
  TYPE operator[](int nIndex) const { return GetAt(nIndex); }
  // The non-const subscript gives a writable slot through ElementAt, while the const one returns a
  // copy through GetAt.
  TYPE& operator[](int nIndex) { return ElementAt(nIndex); }
};
