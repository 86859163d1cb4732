// The Win32 rectangle.
#pragma once

#include "compat/Win32Types.h"

// Plain aggregate, brace-initialised in field order: left, top, right, bottom.
struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef tagRECT RECT;
typedef tagRECT* LPRECT;
