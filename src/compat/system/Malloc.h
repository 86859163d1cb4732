// The program's guarded allocator. Blocks are aligned to 128 bytes (for the vector image
// primitives) and carry, in the 24 bytes just below the caller's pointer, three 64-bit
// words: the magic value, the requested size and the offset from the C library's block.
#pragma once

#include <cstdint>

constexpr uint64_t kMallocMagic = 305419896;  // 0x12345678
constexpr unsigned long kMallocAlign = 128;

// A guarded block of size bytes (zero-filled when zero is non-zero); null for size 0 or
// when memory runs out ("MemAllocateFailed").
void* Malloc(unsigned long size, int zero);
// Frees a block of Malloc and returns 1. Null returns 0. Any other pointer is logged and
// handed to the C library's free as it is (it came from malloc), and 0 is returned.
int Free(void* p);
// Grows p to size bytes, moving it when needed (zero: the new bytes are zero); a null p is
// allocated (size + 1 bytes); a block already large enough is left as it is. Returns the
// block, or null when it failed: a pointer that did not come from Malloc is left unchanged
// (the caller still owns it), and a failed growth frees the old block and sets p to null.
void* MemReAllocEx(void*& p, unsigned long size, int zero);
// Free(p), then p = null; a null p is left alone.
void MemFreeEx(void*& p);
// The smallest multiple of 128 that is at least n.
unsigned long MemAlign(unsigned long n);
void* Memcpy(void* dst, const void* src, unsigned long n);
void* Memset(void* dst, int value, unsigned long n);

// True when p is a live block of Malloc (tests and checks).
bool IsMallocBlock(const void* p);
