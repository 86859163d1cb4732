#include "common/crypto/SipHash.h"

#include <chrono>
#include <cstring>
#include <random>

namespace {

inline uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void Round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = Rotl(v1, 13);
  v1 ^= v0;
  v0 = Rotl(v0, 32);
  v2 += v3;
  v3 = Rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = Rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = Rotl(v1, 17);
  v1 ^= v2;
  v2 = Rotl(v2, 32);
}

// Written out rather than Crypto++'s SipHash: its MAC object, made per set, cost the index load
// a fifth of its speed (0.93x plain inflate against 0.73x, side by side).
template <int C, int D>
uint64_t SipHash(const void* data, size_t n, const SipHashKey& key) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull;
  uint64_t v1 = key.k1 ^ 0x646f72616e646f6dull;
  uint64_t v2 = key.k0 ^ 0x6c7967656e657261ull;
  uint64_t v3 = key.k1 ^ 0x7465646279746573ull;
  auto absorb = [&](uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < C; ++i) Round(v0, v1, v2, v3);
    v0 ^= m;
  };
  const size_t whole = n & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m;
    std::memcpy(&m, p + i, 8);  // little-endian host
    absorb(m);
  }
  uint64_t last = static_cast<uint64_t>(n) << 56;
  for (size_t i = whole; i < n; ++i) last |= static_cast<uint64_t>(p[i]) << (8 * (i - whole));
  absorb(last);
  v2 ^= 0xff;
  for (int i = 0; i < D; ++i) Round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

SipHashKey RandomKey() {
  SipHashKey key;
  try {
    std::random_device random;
    key.k0 = (static_cast<uint64_t>(random()) << 32) ^ random();
    key.k1 = (static_cast<uint64_t>(random()) << 32) ^ random();
  } catch (const std::exception&) {
    // No entropy source: the clock and the address space layout still vary per process.
    key.k0 = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key.k1 = reinterpret_cast<uintptr_t>(&key) ^ static_cast<uint64_t>(
                 std::chrono::system_clock::now().time_since_epoch().count());
  }
  return key;
}

}  // namespace

uint64_t SipHash24(const void* data, size_t n, const SipHashKey& key) { return SipHash<2, 4>(data, n, key); }
uint64_t SipHash13(const void* data, size_t n, const SipHashKey& key) { return SipHash<1, 3>(data, n, key); }

const SipHashKey& ProcessSipHashKey() {
  static const SipHashKey key = RandomKey();
  return key;
}
