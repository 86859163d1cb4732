// In-place ascending sort of a string list (strcmp order).
#pragma once

#include "compat/strings/CStringList.h"

// Neighbouring pairs are swapped until a pass swaps nothing; a null list or one of fewer than
// two entries is left as it is. A failure during a swap is reported under "eUtility".
void SortList(CStringList* list);
