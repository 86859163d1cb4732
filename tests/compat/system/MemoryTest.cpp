#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "TestKit.h"
#include "compat/strings/ByteCompare.h"
#include "compat/system/Heap.h"
#include "compat/system/Malloc.h"

namespace {

const uint64_t* HeaderWords(const void* p) { return static_cast<const uint64_t*>(p) - 3; }

}  // namespace

TEST(Memory, MallocGivesAlignedGuardedBlocks) {
  for (unsigned long size : {1ul, 100ul, 128ul, 4096ul}) {
    for (int zero : {0, 1}) {
      void* p = Malloc(size, zero);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
      EXPECT_EQ(HeaderWords(p)[0], 305419896u);
      EXPECT_EQ(HeaderWords(p)[1], size);
      EXPECT_GE(HeaderWords(p)[2], 24u);
      EXPECT_LE(HeaderWords(p)[2], 151u);
      if (zero) {
        const auto* bytes = static_cast<const unsigned char*>(p);
        for (unsigned long i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0) << i;
      }
      memset(p, 0xAB, size);  // every byte is the caller's (the sanitizer checks the bounds)
      EXPECT_EQ(Free(p), 1);
    }
  }
  EXPECT_EQ(Malloc(0, 0), nullptr);
  EXPECT_EQ(Free(nullptr), 0);
}

TEST(Memory, MallocRefusesASizeWhoseSlackWouldWrap) {
  testkit::JournalCapture journal;
  EXPECT_EQ(Malloc(ULONG_MAX - 10, 0), nullptr);
  EXPECT_EQ(journal.Matching("MemAllocateFailed").size(), 1u);
}

TEST(Memory, MemReAllocExGrowsKeepsAndZeroes) {
  void* p = Malloc(10, 0);
  memcpy(p, "0123456789", 10);
  void* same = p;
  EXPECT_EQ(MemReAllocEx(p, 5, 1), same);  // large enough: untouched
  EXPECT_EQ(p, same);
  EXPECT_EQ(HeaderWords(p)[1], 10u);

  EXPECT_EQ(MemReAllocEx(p, 100, 1), p);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(HeaderWords(p)[1], 100u);
  EXPECT_EQ(memcmp(p, "0123456789", 10), 0);
  for (int i = 10; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char*>(p)[i], 0) << i;
  MemFreeEx(p);
  EXPECT_EQ(p, nullptr);
  MemFreeEx(p);  // a null pointer is left alone

  void* fresh = nullptr;
  EXPECT_NE(MemReAllocEx(fresh, 100, 0), nullptr);
  EXPECT_EQ(HeaderWords(fresh)[1], 101u);
  MemFreeEx(fresh);
}

TEST(Memory, ForeignPointersAreRefusedNotTakenForBlocks) {
  testkit::JournalCapture journal;
  void* foreign = malloc(64);
  void* before = foreign;
  // Growing a block that is not ours must fail, not report success with a block too small.
  EXPECT_EQ(MemReAllocEx(foreign, 1000, 0), nullptr);
  EXPECT_EQ(foreign, before);
  EXPECT_EQ(journal.Matching("MemReAllocEx():MemAllocateFailed").size(), 1u);
  EXPECT_EQ(HeapReAlloc(GetProcessHeap(), 0, foreign, 1000), nullptr);

  // Free hands it to the C library as it is.
  EXPECT_EQ(Free(foreign), 0);
  EXPECT_EQ(journal.Matching("[Error]Free() invalid boundary flag").size(), 1u);

  // A pointer into the middle of a block is not a block either.
  char* block = static_cast<char*>(Malloc(512, 0));
  void* inside = block + 128;
  EXPECT_EQ(MemReAllocEx(inside, 4096, 0), nullptr);
  EXPECT_EQ(inside, block + 128);
  EXPECT_TRUE(IsMallocBlock(block));
  EXPECT_FALSE(IsMallocBlock(inside));
  Free(block);
  EXPECT_FALSE(IsMallocBlock(block));
}

TEST(Memory, HeapCallsAndHelpers) {
  EXPECT_EQ(GetProcessHeap(), nullptr);
  auto* p = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 300));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0);
  p[0] = 7;
  p = static_cast<unsigned char*>(HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, p, 5000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 7);
  EXPECT_EQ(p[4999], 0);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, p));

  struct {
    unsigned long n, aligned;
  } cases[] = {{0, 0}, {1, 128}, {127, 128}, {128, 128}, {129, 256}};
  for (auto c : cases) EXPECT_EQ(MemAlign(c.n), c.aligned) << c.n;

  unsigned char buf[4];
  Memset(buf, 0x1FF, sizeof buf);  // the fill value is taken as a byte
  EXPECT_EQ(buf[3], 0xFF);
  Memcpy(buf, "abcd", 4);
  EXPECT_EQ(memcmp(buf, "abcd", 4), 0);
}

TEST(Memory, CaseInsensitiveComparisons) {
  struct {
    const char* a;
    const char* b;
    unsigned long n;
    int sign;  // of memicmp
  } cases[] = {
      {"Hello", "hELLO", 5, 0}, {"abc", "abd", 3, -1}, {"abd", "ABC", 3, 1}, {"x", "y", 0, 0}, {"[", "{", 1, -1},
  };
  for (const auto& c : cases) {
    const int r = memicmp(c.a, c.b, c.n);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    EXPECT_EQ(_memicmp(c.a, c.b, c.n), r);
  }
  // The difference is that of the bytes as they are, not lower-cased.
  EXPECT_EQ(memicmp("aX", "Ay", 2), 'X' - 'y');
  EXPECT_EQ(StrCmpNI("GET /live?x", "get /LIVE?y", 10), 0);
  EXPECT_NE(StrCmpNI("GET /live?x", "get /LIVE?y", 11), 0);
}
