// CStringList: doubly linked list of CString with POSITION iteration; nodes come from
// blocks. Elements may be given as CString or as text; Find compares texts with strcmp.
#pragma once

#include "compat/collections/CList.h"
#include "compat/strings/CString.h"

class CStringList : public CList<CString, const CString&> {
 public:
  explicit CStringList(int nBlockSize = 10) : CList<CString, const CString&>(nBlockSize) {}
};
