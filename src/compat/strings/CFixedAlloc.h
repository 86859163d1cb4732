// A pool of equal-sized elements carved from blocks, with its own lock. The string buffers
// of up to 512 characters come from four of these, so short strings do not touch the general
// heap once their pool has a block.
#pragma once

#include <mutex>

#include "compat/collections/CPlex.h"
#include "compat/system/Win32Types.h"

class CFixedAlloc {
 public:
  // nAllocSize: bytes per element (at least a pointer); nBlockSize: elements per block.
  explicit CFixedAlloc(UINT nAllocSize, UINT nBlockSize = 64);
  ~CFixedAlloc();
  CFixedAlloc(const CFixedAlloc&) = delete;
  CFixedAlloc& operator=(const CFixedAlloc&) = delete;

  UINT GetAllocSize() const { return m_nAllocSize; }
  UINT GetBlockSize() const { return m_nBlockSize; }

  // Hands out the free element at the front of the free list, taking a new block first when
  // the list is empty (its lowest-addressed element is then handed out first).
  void* Alloc();
  // Puts an element back at the front of the free list. Null is ignored.
  void Free(void* p);
  // Gives every block back to the heap; every element handed out becomes invalid.
  void FreeAll();

  // Whether p is an element of one of this pool's blocks (for checks and tests).
  bool Owns(const void* p) const;

 private:
  struct CNode {
    CNode* pNext;
  };

  UINT m_nAllocSize;
  UINT m_nBlockSize;
  CPlex* m_pBlocks = nullptr;
  CNode* m_pNodeFree = nullptr;
  mutable std::recursive_mutex m_protect;
};
