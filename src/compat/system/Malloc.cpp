#include "compat/system/Malloc.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "compat/system/Logger.h"

namespace {

constexpr unsigned long kHeaderBytes = 24;
constexpr unsigned long kSlack = 151;  // alignment slack plus room for the header

struct BlockHeader {
  uint64_t magic;
  uint64_t size;
  uint64_t offset;
};

BlockHeader* HeaderOf(void* p) { return reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - kHeaderBytes); }

// The live blocks. The header below a pointer can only be read once the pointer is known to
// be one of ours: reading 24 bytes below a pointer from anywhere else (the start of a page, a
// block of another allocator) may fault or read another object. Never destroyed, so blocks
// may be freed from static destructors of other files.
struct Registry {
  std::mutex lock;
  std::unordered_set<const void*> blocks;
};
Registry& Blocks() {
  static Registry* r = new Registry();
  return *r;
}

bool Register(const void* p) {
  Registry& r = Blocks();
  std::lock_guard<std::mutex> guard(r.lock);
  try {
    r.blocks.insert(p);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Takes p out of the registry; false when it was not in it.
bool Unregister(const void* p) {
  Registry& r = Blocks();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.blocks.erase(p) == 1;
}

bool IsOurs(void* p) {
  if (!IsMallocBlock(p)) return false;
  const BlockHeader* h = HeaderOf(p);
  return h->magic == kMallocMagic && h->offset >= kHeaderBytes && h->offset <= kSlack;
}

}  // namespace

bool IsMallocBlock(const void* p) {
  if (!p) return false;
  Registry& r = Blocks();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.blocks.count(p) == 1;
}

void* Malloc(unsigned long size, int zero) {
  if (size == 0) return nullptr;
  // A size so large that the slack wraps around would give a block smaller than asked for.
  if (size > (unsigned long)-1 - kSlack) {
    ORVEX_LOG_E("MemAllocateFailed");
    return nullptr;
  }
  void* raw = zero ? calloc(1, size + kSlack) : malloc(size + kSlack);
  if (!raw) {
    ORVEX_LOG_E("MemAllocateFailed");
    return nullptr;
  }
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t p = (start + kMallocAlign - 1) & ~(uintptr_t)(kMallocAlign - 1);
  if (p - start < kHeaderBytes) p += kMallocAlign;
  if (p - start > kSlack) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "============[Error]Malloc() invalid segment===========\n");
    free(raw);
    return nullptr;
  }
  void* block = reinterpret_cast<void*>(p);
  BlockHeader* h = HeaderOf(block);
  h->magic = kMallocMagic;
  h->size = size;
  h->offset = p - start;
  if (!Register(block)) {
    free(raw);
    ORVEX_LOG_E("MemAllocateFailed");
    return nullptr;
  }
  return block;
}

int Free(void* p) {
  if (!p) return 0;
  // Taking the block out of the registry is the check and the claim in one step, so two
  // threads freeing the same block cannot both free it as ours.
  if (Unregister(p)) {
    BlockHeader* h = HeaderOf(p);
    void* raw = static_cast<char*>(p) - h->offset;
    h->magic = 0;
    free(raw);
    return 1;
  }
  LogOutputLevel(3, __FILE__, __LINE__, __func__, "============[Error]Free() invalid boundary flag===========\n");
  free(p);
  return 0;
}

void* MemReAllocEx(void*& p, unsigned long size, int zero) {
  if (!p) {
    p = Malloc(size + 1, zero);
    return p;
  }
  if (!IsOurs(p)) {
    // Not a block of ours: growing it would be a guess, and reporting it grown a lie.
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "============MemReAllocEx():MemAllocateFailed===========\n");
    return nullptr;
  }
  const uint64_t old = HeaderOf(p)->size;
  if (old >= size) return p;  // large enough: unchanged, nothing copied or cleared
  void* grown = Malloc(size, zero);
  if (!grown) {
    Free(p);
    p = nullptr;
    return nullptr;
  }
  memcpy(grown, p, old);
  Free(p);
  p = grown;
  return p;
}

void MemFreeEx(void*& p) {
  if (!p) return;
  Free(p);
  p = nullptr;
}

unsigned long MemAlign(unsigned long n) { return (n + kMallocAlign - 1) & ~(kMallocAlign - 1); }

void* Memcpy(void* dst, const void* src, unsigned long n) { return memcpy(dst, src, n); }

void* Memset(void* dst, int value, unsigned long n) { return memset(dst, (unsigned char)value, n); }
