// CMapStringToPtr: chained hash map from text to void* (17 buckets unless InitHashTable says
// otherwise), hashed and compared as CMapStringToString's keys.
#pragma once

#include "compat/CMap.h"
#include "compat/CString.h"

class CMapStringToPtr : public CMap<CString, const char*, void*, void*> {
 public:
  explicit CMapStringToPtr(int nBlockSize = 10) : CMap(nBlockSize) {}

  // TRUE and the map's own key text when the key is present.
  BOOL LookupKey(const char* key, const char*& rKey) const {
    UINT nHash;
    CAssoc* pAssoc = GetAssocAt(key, nHash);
    if (pAssoc == nullptr) return FALSE;
    rKey = pAssoc->key;
    return TRUE;
  }

  UINT HashKey(const char* key) const { return ::HashKey(key); }
};
