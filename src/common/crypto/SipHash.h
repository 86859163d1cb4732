// SipHash, the keyed hash of short inputs: without its 128-bit key, no one can choose inputs
// that hash alike. For hash tables filled from data of outside origin (files, the network).
#pragma once

#include <cstddef>
#include <cstdint>

struct SipHashKey {
  uint64_t k0 = 0, k1 = 0;  // key bytes 0..7 and 8..15, little-endian
};

// SipHash-c-d of n bytes: SipHash24 is the reference function, SipHash13 the faster variant
// for hash tables.
uint64_t SipHash24(const void* data, size_t n, const SipHashKey& key);
uint64_t SipHash13(const void* data, size_t n, const SipHashKey& key);

// A key drawn at random once per process (thread-safe).
const SipHashKey& ProcessSipHashKey();
