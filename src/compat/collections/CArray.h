// CArray: a growable array {element storage, size, capacity, grow step}. It owns only its
// element storage (a pointer array does not free what its elements point to).
//
// Growth: a first allocation holds exactly the requested size; later ones grow by the grow
// step, or when it is 0 by size / 8 limited to 4..1024 elements, and move the elements
// bitwise where the element type allows it.
#pragma once

#include <algorithm>
#include <climits>
#include <new>
#include <utility>

#include "compat/collections/CollectionElements.h"
#include "compat/system/Logger.h"
#include "compat/system/Win32Types.h"

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
 public:
  CArray() = default;
  ~CArray() { SetSize(0); }
  CArray(const CArray&) = delete;
  CArray& operator=(const CArray&) = delete;

  // Attributes.
  int GetSize() const { return m_nSize; }
  int GetCount() const { return m_nSize; }
  BOOL IsEmpty() const { return m_nSize == 0; }
  int GetUpperBound() const { return m_nSize - 1; }
  void SetSize(int nNewSize, int nGrowBy = -1);

  // Operations.
  void FreeExtra();
  void RemoveAll() { SetSize(0); }

  // Element access; an index outside 0..size-1 is logged and gives an empty value.
  const TYPE& GetAt(int nIndex) const { return InRange(nIndex) ? m_pData[nIndex] : CollectionFaultElement<TYPE>(); }
  TYPE& GetAt(int nIndex) { return InRange(nIndex) ? m_pData[nIndex] : CollectionFaultElement<TYPE>(); }
  void SetAt(int nIndex, ARG_TYPE newElement) {
    if (InRange(nIndex))
      m_pData[nIndex] = newElement;
    else
      ORVEX_ASSERT_IGNORED();
  }
  const TYPE& ElementAt(int nIndex) const { return GetAt(nIndex); }
  TYPE& ElementAt(int nIndex) { return GetAt(nIndex); }
  const TYPE* GetData() const { return m_pData; }
  TYPE* GetData() { return m_pData; }
  const TYPE& operator[](int nIndex) const { return GetAt(nIndex); }
  TYPE& operator[](int nIndex) { return GetAt(nIndex); }

  // Growing the array.
  void SetAtGrow(int nIndex, ARG_TYPE newElement);
  int Add(ARG_TYPE newElement) {
    int nIndex = m_nSize;
    SetAtGrow(nIndex, newElement);
    return nIndex;
  }
  int Append(const CArray& src);  // the index of the first appended element
  void Copy(const CArray& src);

  // Insertion and removal.
  void InsertAt(int nIndex, ARG_TYPE newElement, int nCount = 1);
  void InsertAt(int nStartIndex, const CArray* pNewArray);
  void RemoveAt(int nIndex, int nCount = 1);

 protected:
  TYPE* m_pData = nullptr;
  int m_nSize = 0;
  int m_nMaxSize = 0;
  int m_nGrowBy = 0;

  bool InRange(int nIndex) const { return nIndex >= 0 && nIndex < m_nSize; }

  static TYPE* AllocStorage(int nElements) {
    if (static_cast<size_t>(nElements) > static_cast<size_t>(-1) / sizeof(TYPE)) throw std::bad_alloc();
    return static_cast<TYPE*>(::operator new(static_cast<size_t>(nElements) * sizeof(TYPE)));
  }
  static void FreeStorage(TYPE* p) { ::operator delete(static_cast<void*>(p)); }
};

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::SetSize(int nNewSize, int nGrowBy) {
  if (nNewSize < 0) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  if (nGrowBy != -1) m_nGrowBy = nGrowBy;

  if (nNewSize == 0) {
    if (m_pData != nullptr) {
      DestructElements(m_pData, m_nSize);
      FreeStorage(m_pData);
      m_pData = nullptr;
    }
    m_nSize = m_nMaxSize = 0;
  } else if (m_pData == nullptr) {
    TYPE* pData = AllocStorage(nNewSize);
    ConstructElements(pData, nNewSize);
    m_pData = pData;
    m_nSize = m_nMaxSize = nNewSize;
  } else if (nNewSize <= m_nMaxSize) {
    if (nNewSize > m_nSize)
      ConstructElements(m_pData + m_nSize, nNewSize - m_nSize);
    else if (m_nSize > nNewSize)
      DestructElements(m_pData + nNewSize, m_nSize - nNewSize);
    m_nSize = nNewSize;
  } else {
    int nStep = m_nGrowBy;
    if (nStep == 0) nStep = std::clamp(m_nSize / 8, 4, 1024);
    long long nWanted = static_cast<long long>(m_nMaxSize) + nStep;
    int nNewMax = nNewSize < nWanted ? static_cast<int>(std::min<long long>(nWanted, INT_MAX)) : nNewSize;
    TYPE* pNewData = AllocStorage(nNewMax);
    RelocateElements(pNewData, m_pData, m_nSize);
    ConstructElements(pNewData + m_nSize, nNewSize - m_nSize);
    FreeStorage(m_pData);
    m_pData = pNewData;
    m_nSize = nNewSize;
    m_nMaxSize = nNewMax;
  }
}

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::FreeExtra() {
  if (m_nSize == m_nMaxSize) return;
  TYPE* pNewData = nullptr;
  if (m_nSize != 0) {
    pNewData = AllocStorage(m_nSize);
    RelocateElements(pNewData, m_pData, m_nSize);
  }
  FreeStorage(m_pData);
  m_pData = pNewData;
  m_nMaxSize = m_nSize;
}

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::SetAtGrow(int nIndex, ARG_TYPE newElement) {
  if (nIndex < 0) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  if (nIndex >= m_nSize) {
    // The argument may be an element of this array, which growing moves: copy it first.
    TYPE value(newElement);
    SetSize(nIndex + 1, -1);
    m_pData[nIndex] = std::move(value);
  } else {
    m_pData[nIndex] = newElement;
  }
}

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::InsertAt(int nIndex, ARG_TYPE newElement, int nCount) {
  if (nIndex < 0 || nCount <= 0 || static_cast<long long>(nIndex) + nCount > INT_MAX) {
    if (nCount != 0) ORVEX_ASSERT_IGNORED();
    return;
  }
  TYPE value(newElement);  // may be an element of this array
  if (nIndex >= m_nSize) {
    SetSize(nIndex + nCount, -1);
  } else {
    int nOldSize = m_nSize;
    SetSize(m_nSize + nCount, -1);
    // The new tail elements give way to the moved ones, and the gap gets fresh ones.
    DestructElements(m_pData + nOldSize, nCount);
    RelocateElements(m_pData + nIndex + nCount, m_pData + nIndex, nOldSize - nIndex);
    ConstructElements(m_pData + nIndex, nCount);
  }
  for (int i = 0; i < nCount; ++i) m_pData[nIndex + i] = value;
}

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::InsertAt(int nStartIndex, const CArray* pNewArray) {
  if (pNewArray == nullptr || nStartIndex < 0) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  int n = pNewArray->GetSize();
  if (n == 0) return;
  if (pNewArray == this) {
    // Inserting an array into itself: insert a snapshot.
    CArray copy;
    copy.Copy(*this);
    InsertAt(nStartIndex, &copy);
    return;
  }
  InsertAt(nStartIndex, pNewArray->m_pData[0], n);
  for (int i = 1; i < n; ++i) m_pData[nStartIndex + i] = pNewArray->m_pData[i];
}

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::RemoveAt(int nIndex, int nCount) {
  if (nIndex < 0 || nCount < 0 || nIndex > m_nSize) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  if (nCount > m_nSize - nIndex) {
    ORVEX_ASSERT_IGNORED();
    nCount = m_nSize - nIndex;
  }
  if (nCount == 0) return;
  int nMoveCount = m_nSize - (nIndex + nCount);
  DestructElements(m_pData + nIndex, nCount);
  RelocateElements(m_pData + nIndex, m_pData + nIndex + nCount, nMoveCount);
  m_nSize -= nCount;
}

template <class TYPE, class ARG_TYPE>
int CArray<TYPE, ARG_TYPE>::Append(const CArray& src) {
  int nOldSize = m_nSize;
  int n = src.m_nSize;  // read before growing: src may be this array
  if (n == 0) return nOldSize;
  SetSize(m_nSize + n);
  CopyElements(m_pData + nOldSize, src.m_pData, n);
  return nOldSize;
}

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::Copy(const CArray& src) {
  if (this == &src) return;
  SetSize(src.m_nSize);
  CopyElements(m_pData, src.m_pData, src.m_nSize);
}
