// How the collection templates make, destroy, move and compare their elements.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>

#include "compat/strings/CString.h"
#include "compat/system/Logger.h"

// Elements that may be moved with memmove: plain data, and CString (one pointer to a
// counted buffer, so a bitwise move neither copies nor counts).
template <class TYPE>
struct IsBitwiseRelocatable : std::is_trivially_copyable<TYPE> {};
template <>
struct IsBitwiseRelocatable<CString> : std::true_type {};

// New elements are zero (pointers, numbers) or empty (strings, class types).
template <class TYPE>
inline void ConstructElements(TYPE* pElements, int nCount) {
  for (int i = 0; i < nCount; ++i) ::new (static_cast<void*>(pElements + i)) TYPE();
}

template <class TYPE>
inline void DestructElements(TYPE* pElements, int nCount) {
  if constexpr (!std::is_trivially_destructible_v<TYPE>) {
    for (int i = 0; i < nCount; ++i) pElements[i].~TYPE();
  } else {
    (void)pElements;
    (void)nCount;
  }
}

template <class TYPE>
inline void CopyElements(TYPE* pDest, const TYPE* pSrc, int nCount) {
  for (int i = 0; i < nCount; ++i) pDest[i] = pSrc[i];
}

// Moves nCount live elements from pSrc to the raw (or vacated) storage at pDest; the ranges
// may overlap. The source elements are dead afterwards.
template <class TYPE>
inline void RelocateElements(TYPE* pDest, TYPE* pSrc, int nCount) {
  if (nCount <= 0 || pDest == pSrc) return;
  if constexpr (IsBitwiseRelocatable<TYPE>::value) {
    memmove(static_cast<void*>(pDest), static_cast<const void*>(pSrc), static_cast<size_t>(nCount) * sizeof(TYPE));
  } else if (pDest < pSrc) {
    for (int i = 0; i < nCount; ++i) {
      ::new (static_cast<void*>(pDest + i)) TYPE(std::move(pSrc[i]));
      pSrc[i].~TYPE();
    }
  } else {
    for (int i = nCount; i-- > 0;) {
      ::new (static_cast<void*>(pDest + i)) TYPE(std::move(pSrc[i]));
      pSrc[i].~TYPE();
    }
  }
}

// Equality of a stored element and an argument: texts by strcmp, pointers by identity.
template <class TYPE, class ARG_TYPE>
inline BOOL CompareElements(const TYPE* pElement1, const ARG_TYPE* pElement2) {
  return *pElement1 == *pElement2;
}

// What an accessor gives for a position or index that names no element: a fresh empty value
// of this thread, so a caller's mistake is logged and reads zero instead of foreign memory.
template <class TYPE>
inline TYPE& CollectionFaultElement() {
  ORVEX_ASSERT_IGNORED();
  thread_local TYPE value{};
  value = TYPE();
  return value;
}
