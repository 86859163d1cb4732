// CMapStringToString: chained hash map from CString to CString (17 buckets unless
// InitHashTable says otherwise). Keys hash as h = h * 33 + c over their signed bytes and
// compare with strcmp, so iteration order is fixed by the keys and the insertion order.
#pragma once

#include "compat/collections/CMap.h"
#include "compat/strings/CString.h"

class CMapStringToString : public CMap<CString, const char*, CString, const CString&> {
 public:
  explicit CMapStringToString(int nBlockSize = 10) : CMap(nBlockSize) {}
};
