// Win32 heap calls over the guarded allocator. There is one heap: GetProcessHeap() is the
// null handle and every heap argument is ignored. Of the flags only HEAP_ZERO_MEMORY counts.
#pragma once

#include "compat/system/Win32Types.h"

#define HEAP_ZERO_MEMORY 0x00000008

HANDLE GetProcessHeap();
// Malloc(n, flags & HEAP_ZERO_MEMORY).
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T n);
// MemReAllocEx(p, n, flags & HEAP_ZERO_MEMORY): the (possibly moved) block, or null when it
// failed (a failed growth has freed the old block).
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID p, SIZE_T n);
// MemFreeEx(p); TRUE.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID p);
