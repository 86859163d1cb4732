// Blocks of fixed-size elements: the storage behind the string pools and the nodes of the
// lists and maps. A block is one heap allocation whose first 8 bytes link it into its
// owner's chain of blocks; the elements follow directly.
#pragma once

#include <cstddef>

struct CPlex {
  CPlex* pNext;

  void* data() { return this + 1; }

  // Allocates a block of nMax elements of cbElement bytes and puts it at the front of the
  // chain at pHead. Throws std::bad_alloc when the heap is exhausted.
  static CPlex* Create(CPlex*& pHead, size_t nMax, size_t cbElement);

  // Frees this block and every block linked behind it.
  void FreeDataChain();
};

static_assert(sizeof(CPlex) == 8, "a block's link is 8 bytes");
