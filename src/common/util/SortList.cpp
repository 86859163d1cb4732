/*
 * Bubble-sorts a string list in place by swapping the texts held at neighbouring positions, not
 * the list nodes.
 */
#include "common/util/SortList.h"

#include <cstring>
#include <exception>

#include "common/system/LogException.h"

namespace {
constexpr unsigned short kUtilityCategory = 32;
}

void SortList(CStringList* list) {
  if (!list || list->GetCount() < 2) return;
  bool swapped = true;
  while (swapped) {
    swapped = false;
    POSITION pos = list->GetHeadPosition();
    while (pos) {
      POSITION first = pos;
      list->GetNext(pos);
      // The last entry has no neighbour, so the pass ends there.
      if (!pos) break;
      CString& a = list->GetAt(first);
      CString& b = list->GetAt(pos);
      if (strcmp((const char*)b, (const char*)a) < 0) {
        try {
          // Copying can throw; the sort then logs and stops, and the swaps already made stay in
          // place.
          CString held = a;
          a = b;
          b = held;
          swapped = true;
        } catch (CException* e) {
          LogException(e, kUtilityCategory, 0, nullptr);
          return;
        } catch (const std::exception& e) {
          LogException(e, kUtilityCategory, 0, nullptr);
          return;
        }
      }
    }
  }
}
