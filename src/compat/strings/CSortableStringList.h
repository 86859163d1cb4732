// CSortableStringList: a CStringList that sorts itself into ascending case-insensitive
// order by repeated passes of neighbour swaps (texts that are equal without regard to case
// keep their order). Meant for short lists such as lists of paths.
#pragma once

#include "compat/strings/CStringList.h"

class CSortableStringList : public CStringList {
 public:
  explicit CSortableStringList(int nBlockSize = 10) : CStringList(nBlockSize) {}

  // Sorts the list in place.
  static void Sort(CStringList& list);
  void Sort() { Sort(*this); }

  // When the i-th and (i+1)-th elements both exist and the first is greater (strcasecmp),
  // swaps the two texts and returns 1; otherwise returns 0.
  static int CompareAndSwap(CStringList* pList, int i);
};
