/*
 * Tests a reference-counted byte buffer. GetInstance with a null pointer creates a buffer with one
 * reference; with an existing pointer it adds a reference and returns the same object.
 * DestroyInstance drops one reference, nulls the caller's pointer and deletes the buffer when the
 * last reference goes. Further tests cover who frees the data, SetBuffer's bound, the copied
 * bitmap header, locking, and a per-key cache of derived bytes that any content change empties.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "TestKit.h"
#include "compat/system/CMemBuf.h"

TEST(CMemBuf, SharedByReferenceAndDeletedByTheLastHolder) {
  auto* data = static_cast<unsigned char*>(malloc(16));
  memcpy(data, "0123456789abcdef", 16);
  CMemBuf* frame = nullptr;
  CMemBuf::GetInstance(frame, 16, data);  // the buffer now owns data (freed with it)
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetBuffer(), data);
  EXPECT_EQ(frame->GetBufferSize(), 16u);
  EXPECT_EQ(frame->RefCount(), 1);

  CMemBuf* consumer = frame;
  // Taking a reference passes a size of 0 and null data; the same object comes back.
  EXPECT_EQ(CMemBuf::GetInstance(consumer, 0, nullptr), frame);
  EXPECT_EQ(frame->RefCount(), 2);
  CMemBuf::DestroyInstance(consumer);
  EXPECT_EQ(consumer, nullptr);
  EXPECT_EQ(frame->RefCount(), 1);
  CMemBuf::DestroyInstance(frame);  // deleted here; the leak checker sees the data freed
  EXPECT_EQ(frame, nullptr);
  CMemBuf::DestroyInstance(frame);  // null stays null
}

TEST(CMemBuf, BuffersItAllocatesItselfAreAlwaysFreed) {
  // A null data pointer with the owns flag clear: the buffer allocated it, so it frees it.
  CMemBuf* own = new CMemBuf(64, nullptr, 0);
  ASSERT_NE(own->GetBuffer(), nullptr);
  own->ZeroBuffer();
  EXPECT_EQ(own->GetBuffer()[63], 0);
  delete own;

  // Borrowed data stays the caller's.
  unsigned char borrowed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Owns flag clear with non-null data: the buffer uses the caller's array in place.
  CMemBuf* view = new CMemBuf(sizeof borrowed, borrowed, 0);
  EXPECT_EQ(view->GetBuffer(), borrowed);
  delete view;
  // The caller's bytes survive the delete unchanged.
  EXPECT_EQ(borrowed[7], 8);
}

TEST(CMemBuf, SetBufferRefusesMoreThanTheBufferHolds) {
  testkit::JournalCapture journal;
  CMemBuf* frame = nullptr;
  CMemBuf::GetInstance(frame, 4, nullptr);
  unsigned char src[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  EXPECT_TRUE(frame->SetBuffer(src, 4));
  EXPECT_EQ(memcmp(frame->GetBuffer(), "abcd", 4), 0);
  // Eight bytes into a four-byte buffer: returns FALSE, leaves the contents as they were and logs
  // a line naming SetBuffer.
  EXPECT_FALSE(frame->SetBuffer(src + 4, 8));
  EXPECT_EQ(memcmp(frame->GetBuffer(), "abcd", 4), 0);  // untouched
  EXPECT_FALSE(journal.Matching("SetBuffer").empty());
  // A zero-length copy fits and succeeds.
  EXPECT_TRUE(frame->SetBuffer(src + 4, 0));
  CMemBuf::DestroyInstance(frame);
}

TEST(CMemBuf, BitmapHeaderCopy) {
  CMemBuf* frame = nullptr;
  CMemBuf::GetInstance(frame, 10, nullptr);
  EXPECT_EQ(frame->GetBih(), nullptr);
  BITMAPINFOHEADER bih{};
  bih.biSize = 40;
  bih.biWidth = 352;
  bih.biHeight = 288;
  frame->SetBih(&bih);
  ASSERT_NE(frame->GetBih(), nullptr);
  // SetBih stores its own copy, not the caller's pointer.
  EXPECT_NE(frame->GetBih(), &bih);
  EXPECT_EQ(frame->GetBih()->biWidth, 352);
  // Passing its own stored copy back must keep the values intact.
  frame->SetBih(frame->GetBih());  // its own copy again
  EXPECT_EQ(frame->GetBih()->biHeight, 288);
  frame->SetBih(nullptr);
  EXPECT_EQ(frame->GetBih(), nullptr);
  CMemBuf::DestroyInstance(frame);
}

TEST(CMemBuf, HolderOfTheLockMayUseTheAccessors) {
  CMemBuf* frame = nullptr;
  CMemBuf::GetInstance(frame, 8, nullptr);
  // The accessors are called by the thread that holds the lock, so they must not try to take it
  // again.
  ASSERT_TRUE(frame->Lock());
  // A consumer reads the picture under the lock: the accessors must not block it.
  EXPECT_NE(frame->GetBuffer(), nullptr);
  EXPECT_EQ(frame->GetBufferSize(), 8u);
  frame->ZeroBuffer();
  EXPECT_TRUE(frame->Unlock());
  CMemBuf::DestroyInstance(frame);
}

TEST(CMemBuf, DerivedBytesAreMadeOncePerKeyAndForgottenWhenTheBufferChanges) {
  CMemBuf* frame = nullptr;
  CMemBuf::GetInstance(frame, 4, nullptr);
  unsigned char four[4] = {1, 2, 3, 4};
  ASSERT_TRUE(frame->SetBuffer(four, 4));
  int made = 0;
  auto sum = [&] {
    ++made;
    unsigned char* p = frame->GetBuffer();
    return std::vector<unsigned char>{static_cast<unsigned char>(p[0] + p[1] + p[2] + p[3])};
  };
  CMemBuf::Derived a = frame->GetDerived("sum", sum);
  // The second call with the same key returns the cached bytes without running sum again.
  CMemBuf::Derived b = frame->GetDerived("sum", sum);
  EXPECT_EQ(a, b);  // the same bytes, not a copy
  EXPECT_EQ(made, 1);
  EXPECT_EQ(frame->GetDerived("other", [] { return std::vector<unsigned char>(); })->size(), 0u);

  struct Change {
    const char* name;
    std::function<void()> apply;
    unsigned char expected;
  };
  unsigned char five[4] = {5, 5, 5, 5};
  tagBITMAPINFOHEADER bih{};
  // Each change empties the cache, so sum runs once more. Four fives give 20. SetBih leaves the
  // bytes alone, so the result is still 20 but remade. ZeroBuffer gives 0.
  const std::vector<Change> changes = {
      {"SetBuffer", [&] { frame->SetBuffer(five, 4); }, 20},
      {"SetBih", [&] { frame->SetBih(&bih); }, 20},
      {"ZeroBuffer", [&] { frame->ZeroBuffer(); }, 0},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    made = 0;
    c.apply();
    EXPECT_EQ(frame->GetDerived("sum", sum)->at(0), c.expected);
    EXPECT_EQ(made, 1);
  }
  // The first result was made from 1+2+3+4 = 10 and is unaffected by later changes.
  EXPECT_EQ(a->at(0), 10);  // a holder keeps the bytes it was given
  CMemBuf::DestroyInstance(frame);
}
