// CMapStringToPtr: chained hash map from text to void* (17 buckets unless InitHashTable says
// otherwise), hashed and compared as CMapStringToString's keys.
#pragma once

#include "compat/collections/CMap.h"
#include "compat/strings/CString.h"

class CMapStringToPtr : public CMap<CString, const char*, void*, void*> {
 public:
  explicit CMapStringToPtr(int nBlockSize = 10) : CMap(nBlockSize) {}
};
