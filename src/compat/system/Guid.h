// GUIDs from the kernel's random UUID source.
#pragma once

#include "compat/system/Win32Types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");

// Fills the GUID's 16 bytes in the order of the UUID text's hex pairs. 0, or 1 when the
// source cannot be read or does not hold a whole UUID.
long CoCreateGuid(GUID* guid);
