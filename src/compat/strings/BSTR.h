// BSTR in this layer: a plain char* from strdup, freed with free.
#pragma once

#include "compat/system/Win32Types.h"

typedef char* BSTR;

// A strdup copy of psz. A null psz logs "SysAllocString NULL" (level 4) and gives null.
// Throws std::bad_alloc when the heap is exhausted.
BSTR SysAllocString(const char* psz);
// Frees a BSTR (null is ignored).
void SysFreeString(BSTR bstr);
// The length of the text (0 for null).
UINT SysStringLen(BSTR bstr);
