// Aligned buffers for the primitives' specifications and work areas.
#pragma once

#include "IppTypes.h"

// A 64-byte aligned buffer of len bytes; null when len < 1 or memory runs out.
Ipp8u* ippsMalloc_8u(int len);
// Frees a buffer of ippsMalloc_8u; null is ignored.
void ippsFree(void* p);
