// The Win32 rectangle and point.
#pragma once

#include "compat/system/Win32Types.h"

struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef tagRECT RECT;
typedef tagRECT* LPRECT;

struct tagPOINT {
  LONG x;
  LONG y;
};
typedef tagPOINT POINT;
