// One chunk of a VFS handle's write-behind data: chunks form a singly linked chain, oldest
// first, and are written to the file in that order.
#pragma once

#include "compat/system/Win32Types.h"

constexpr DWORD kVFSCacheChunkSize = 65528;

struct CVFSCacheEntry {
  CVFSCacheEntry* pNext;
  BYTE data[kVFSCacheChunkSize];
  DWORD dwUsed;  // bytes of data in use
};
