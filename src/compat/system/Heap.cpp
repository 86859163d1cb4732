/*
 * Forwards the Win32 heap calls to the guarded allocator, passing on only the zero-memory flag and
 * ignoring the heap handle.
 */
#include "compat/system/Heap.h"

#include "compat/system/Malloc.h"

HANDLE GetProcessHeap() { return nullptr; }

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T n) { return Malloc(n, flags & HEAP_ZERO_MEMORY); }

LPVOID HeapReAlloc(HANDLE, DWORD flags, LPVOID p, SIZE_T n) { return MemReAllocEx(p, n, flags & HEAP_ZERO_MEMORY); }

BOOL HeapFree(HANDLE, DWORD, LPVOID p) {
  MemFreeEx(p);
  return TRUE;
}
