/*
 * Sorts by bubble passes: each pass offers every neighbouring pair to CompareAndSwap, and passes
 * repeat until one of them swaps nothing.
 */
#include "compat/strings/CSortableStringList.h"

#include <strings.h>
#include <utility>

int CSortableStringList::CompareAndSwap(CStringList* pList, int i) {
  if (pList == nullptr) return 0;
  POSITION pos1 = pList->FindIndex(i);
  if (pos1 == nullptr) return 0;
  POSITION pos2 = pos1;
  pList->GetNext(pos2);
  if (pos2 == nullptr) return 0;
  CString& first = pList->GetAt(pos1);
  CString& second = pList->GetAt(pos2);
  // A result of zero or less leaves the pair as it is, so texts that compare equal keep their
  // order.
  if (strcasecmp(first, second) <= 0) return 0;
  // Whole CString objects change places; the list nodes stay where they are.
  std::swap(first, second);
  return 1;
}

void CSortableStringList::Sort(CStringList& list) {
  bool swapped;
  do {
    swapped = false;
    int count = list.GetCount();
    // The last index has no successor, so CompareAndSwap returns 0 for it.
    for (int i = 0; i < count; ++i)
      if (CompareAndSwap(&list, i)) swapped = true;
  } while (swapped && !list.IsEmpty());
}
