#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestKit.h"
#include "compat/files/VFSFunctions.h"
#include "compat/files/VFSReadKestrelFrame.h"
#include "recorder/media/MPEGUtil.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A picture: filler, then each start code followed by one marker byte.
Bytes Picture(std::initializer_list<unsigned char> codes) {
  Bytes b{0xAA, 0xAA};
  for (unsigned char c : codes) {
    b.insert(b.end(), {0x00, 0x00, 0x01, c, c});
  }
  b.insert(b.end(), {0xBB, 0xBB, 0xBB, 0xBB, 0xBB});
  return b;
}

}  // namespace

TEST(MPEGUtil, EditFrameCutsTheChannelPair) {
  const struct {
    Bytes picture;
    long mask;
    Bytes expected;
  } cases[] = {
      // 480-line (no 00 00 01 24): mask below 4 cuts 11 .. 1E.
      {Picture({0x01, 0x11, 0x0F, 0x1E}), 1, Picture({0x01, 0x1E})},
      // mask 4 or more with the two low bits clear cuts 01 .. 0F.
      {Picture({0x01, 0x11, 0x0F, 0x1E}), 8, Picture({0x0F, 0x1E})},
      // 576-line: 14 .. 24, and 01 .. 12.
      {Picture({0x01, 0x12, 0x14, 0x24}), 2, Picture({0x01, 0x12, 0x24})},
      {Picture({0x01, 0x12, 0x14, 0x24}), 4, Picture({0x12, 0x14, 0x24})},
      // Whole: all four low bits, other masks, a missing code, codes in the wrong order.
      {Picture({0x01, 0x11, 0x0F, 0x1E}), 15, Picture({0x01, 0x11, 0x0F, 0x1E})},
      {Picture({0x01, 0x11, 0x0F, 0x1E}), 5, Picture({0x01, 0x11, 0x0F, 0x1E})},
      {Picture({0x01, 0x11}), 1, Picture({0x01, 0x11})},
      {Picture({0x1E, 0x11}), 1, Picture({0x1E, 0x11})},
  };
  for (const auto& c : cases) {
    Bytes b = c.picture;
    const unsigned int n = MPEGEditFrame(b.data(), (unsigned int)b.size(), c.mask);
    b.resize(n);
    EXPECT_EQ(b, c.expected) << "mask " << c.mask;
  }
  EXPECT_EQ(MPEGEditFrame(nullptr, 10, 1), 10u);
  const unsigned char tiny[3] = {0, 0, 1};
  EXPECT_EQ(MPEGFindNextCode(tiny, 3, 0x00000100), 3);
}

TEST(MPEGUtil, KestrelFrameReadSumsAndCrops) {
  testkit::TempDir dir;
  const Bytes picture = Picture({0x01, 0x11, 0x0F, 0x1E});
  std::string content(10, 'z');
  content.append(picture.begin(), picture.end());
  const std::string path = testkit::WriteFile(dir / "rec.mpg", content);
  VFSHANDLE* h = VFSCreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, nullptr);
  Bytes buffer(picture.size());
  DWORD read = 0, sum = 5;
  LARGE_INTEGER at, pos;
  at.QuadPart = 10;
  // Without an editor handed over the frame comes back as read; with it, cropped.
  ASSERT_TRUE(VFSReadKestrelFrame(h, at, &pos, FILE_BEGIN, buffer.data(), (DWORD)buffer.size(), &read, nullptr, 1,
                                  nullptr));
  EXPECT_EQ(buffer, picture);
  SetVFSFrameEditor(&MPEGEditFrame);
  // Handed back when the test ends, so that later tests in this process read frames unedited.
  struct EditorReset {
    ~EditorReset() { SetVFSFrameEditor(nullptr); }
  } resetEditor;
  ASSERT_TRUE(VFSReadKestrelFrame(h, at, &pos, FILE_BEGIN, buffer.data(), (DWORD)buffer.size(), &read, nullptr, 1,
                                  &sum));
  DWORD expectedSum = 5;
  for (unsigned char c : picture) expectedSum += c;
  EXPECT_EQ(sum, expectedSum);
  buffer.resize(read);
  EXPECT_EQ(buffer, Picture({0x01, 0x1E}));
  at.QuadPart = 0x80000000LL;
  EXPECT_FALSE(VFSReadKestrelFrame(h, at, &pos, FILE_BEGIN, buffer.data(), 1, &read, nullptr, 1, nullptr));
  EXPECT_EQ(read, 0u);
  VFSCloseHandle(h);
}
