#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestKit.h"
#include "compat/system/IppPrimitives.h"

namespace {
const Ipp8u* U(const char* s) { return reinterpret_cast<const Ipp8u*>(s); }
}  // namespace

TEST(IppPrimitives, FindTable) {
  struct {
    const char* src;
    int srcLen;
    const char* pattern;
    int patLen;
    IppStatus status;
    int index;
  } cases[] = {
      {"abcbc", 5, "bc", 2, 0, 1},   {"abcbc", 5, "x", 1, 0, -1},  {"", 0, "a", 1, 0, -1},
      {"abc", 3, "", 0, 0, 0},       {"ab", 2, "abc", 3, 0, -1},   {"aab\0c", 5, "\0c", 2, 0, 3},
      {"abc", -1, "a", 1, -15, 77},  {"abc", 3, "a", -2, -15, 77},
  };
  for (const auto& c : cases) {
    int index = 77;
    EXPECT_EQ(ippsFind_8u(U(c.src), c.srcLen, U(c.pattern), c.patLen, &index), c.status) << c.src << "/" << c.pattern;
    EXPECT_EQ(index, c.index) << c.src << "/" << c.pattern;
  }
  int index = 0;
  EXPECT_EQ(ippsFind_8u(U("abc"), 3, nullptr, 1, &index), -8);
  EXPECT_EQ(ippsFind_8u(nullptr, 3, U("a"), 1, &index), -8);
  EXPECT_EQ(ippsFind_8u(U("abc"), 3, U("a"), 1, nullptr), -8);
}

TEST(IppPrimitives, SumAddsOntoTheCallersValue) {
  const Ipp8u square[4] = {1, 2, 3, 4};
  double sum = 10;
  EXPECT_EQ(ippiSum_8u_C1R(square, 2, {2, 2}, &sum), 0);
  EXPECT_EQ(sum, 20);
  // One row of a long buffer (the frame and index check sum).
  std::vector<Ipp8u> row(100000, 255);
  sum = 0;
  EXPECT_EQ(ippiSum_8u_C1R(row.data(), (int)row.size(), {(int)row.size(), 1}, &sum), 0);
  EXPECT_EQ(sum, 255.0 * 100000);
}

TEST(IppPrimitives, SumOverAPaddedPictureReadsOnlyItsRowsAndRunsNoAssertCommand) {
  testkit::ClearFakeCalls("assert_dlg.py");
  // Width 3, step 5: the two bytes after each row (99) are not part of the picture, and the
  // last row ends at the end of the buffer (reading on contiguously would overrun it).
  std::vector<Ipp8u> picture = {1, 2, 3, 99, 99, 4, 5, 6, 99, 99, 7, 8, 9};
  double sum = 0;
  EXPECT_EQ(ippiSum_8u_C1R(picture.data(), 5, {3, 3}, &sum), 0);
  EXPECT_EQ(sum, 45);
  EXPECT_TRUE(testkit::FakeCalls("assert_dlg.py").empty());

  // Rows that would overlap are refused and the sum left alone.
  testkit::JournalCapture journal;
  sum = 1;
  EXPECT_EQ(ippiSum_8u_C1R(picture.data(), 2, {3, 3}, &sum), ippStsStepErr);
  EXPECT_EQ(sum, 1);
  EXPECT_EQ(journal.Matching("Invalid Argument").size(), 1u);
  EXPECT_TRUE(testkit::FakeCalls("assert_dlg.py").empty());
  EXPECT_EQ(ippiSum_8u_C1R(nullptr, 2, {3, 3}, &sum), ippStsNullPtrErr);
}

TEST(IppPrimitives, AndClearsTheTopBit) {
  Ipp8u bytes[4] = {0xFF, 0x80, 0x7F, 0x00};
  EXPECT_EQ(ippsAndC_8u_I(0xAA, bytes, 4), 0);
  EXPECT_EQ(memcmp(bytes, "\x7F\x00\x7F\x00", 4), 0);
}

TEST(IppPrimitives, ResizeRunsEachMethodAndRefusesOthers) {
  testkit::JournalCapture journal;
  const int w = 8, h = 6;
  std::vector<Ipp8u> src(w * h);
  for (int i = 0; i < w * h; ++i) src[i] = (Ipp8u)(i * 5);
  const IppiRect roi = {0, 0, w, h};
  for (int method : {1, 2, 8, 16}) {
    // Same size: the picture comes back unchanged whatever the method.
    std::vector<Ipp8u> same(w * h, 0);
    EXPECT_EQ(ippiResize_8u_C1R(src.data(), {w, h}, w, roi, same.data(), w, {w, h}, 1, 1, method), 0) << method;
    EXPECT_EQ(same, src) << method;
    // Halved: inside the source's range.
    std::vector<Ipp8u> half(4 * 3, 0);
    EXPECT_EQ(ippiResize_8u_C1R(src.data(), {w, h}, w, roi, half.data(), 4, {4, 3}, 0.5, 0.5, method), 0);
    for (Ipp8u v : half) EXPECT_LE(v, src.back());
  }
  std::vector<Ipp8u> dst(16);
  EXPECT_EQ(ippiResize_8u_C1R(src.data(), {w, h}, w, roi, dst.data(), 4, {4, 4}, 0.5, 0.5, 4), 44);
  EXPECT_EQ(journal.Matching("ORVEX Ignored Assert").size(), 1u);
  EXPECT_EQ(ippiResize_8u_C1R(src.data(), {0, h}, w, roi, dst.data(), 4, {4, 4}, 0.5, 0.5, 1), ippStsSizeErr);
  EXPECT_EQ(ippiResize_8u_C1R(nullptr, {w, h}, w, roi, dst.data(), 4, {4, 4}, 0.5, 0.5, 2), ippStsNullPtrErr);
}
