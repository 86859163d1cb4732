// CStringArray: growable array of CString; it owns its strings. Elements may be given as
// CString or as text.
#pragma once

#include "compat/collections/CArray.h"
#include "compat/strings/CString.h"

class CStringArray : public CArray<CString, const CString&> {
 public:
  using CArray<CString, const CString&>::InsertAt;
  void InsertAt(int nStartIndex, CStringArray* pNewArray) { CArray::InsertAt(nStartIndex, pNewArray); }

  // Inserts nCount empty strings at nIndex.
  void InsertEmpty(int nIndex, int nCount) {
    if (nCount > 0) InsertAt(nIndex, CString(), nCount);
  }
};
