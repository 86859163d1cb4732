/*
 * Allocates 64-byte aligned buffers with aligned_alloc, rounding the size up to a multiple of 64,
 * and releases them with free.
 */
#include "IppMemory.h"

#include <cstdlib>

Ipp8u* ippsMalloc_8u(int len) {
  if (len < 1) return nullptr;
  const size_t rounded = ((size_t)len + 63) & ~(size_t)63;  // aligned_alloc wants a multiple
  return static_cast<Ipp8u*>(aligned_alloc(64, rounded));
}

void ippsFree(void* p) { free(p); }
