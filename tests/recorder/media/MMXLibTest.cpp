#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "TestKit.h"
#include "recorder/media/CDirectDrawRenderer.h"
#include "recorder/media/MMXLib.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A planar picture: luma a gradient, first chroma plane 90, second 170.
Bytes Gradient(int w, int h) {
  Bytes p((size_t)w * h * 3 / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[(size_t)y * w + x] = (unsigned char)(40 + (x + y) % 160);
  std::fill(p.begin() + w * h, p.begin() + w * h * 5 / 4, 90);
  std::fill(p.begin() + w * h * 5 / 4, p.end(), 170);
  return p;
}

std::string Str(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

}  // namespace

TEST(PictureScaling, ZoomRectKeepsTheAspect) {
  const struct {
    int srcW, srcH, dstW, dstH, fieldAsFrame;
    const char* display;
  } cases[] = {
      {704, 240, 640, 480, 1, "0,22,640,458"},    // a field shown at frame height, letter box
      {352, 288, 352, 480, 1, "0,120,352,360"},   // 352 x 288 as 352 x 240
      {352, 288, 352, 480, 0, "0,96,352,384"},
      {320, 240, 640, 240, 1, "160,0,480,240"},   // pillar box
      {1280, 720, 320, 240, 1, "0,30,320,210"},
      {320, 240, 0, 240, 1, "0,120,0,120"},
  };
  for (const auto& c : cases) {
    RECT d{0, 0, 0, 0}, s{};
    CDirectDrawRenderer::GetZoomRect(&d, &s, nullptr, c.srcW, c.srcH, c.dstW, c.dstH, 1, 0, c.fieldAsFrame);
    EXPECT_EQ(Str(d), c.display) << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH;
    EXPECT_EQ(Str(s), "0,0," + std::to_string(c.srcW & ~1) + "," + std::to_string(c.srcH & ~1));
  }
  RECT odd{1, 3, 13, 9};
  CDirectDrawRenderer::RoundRect(&odd);
  EXPECT_EQ(Str(odd), "4,4,12,8");  // width 10 is no multiple of 4
}

TEST(PictureScaling, BoxedScalingBlackensTheBars) {
  const Bytes src = Gradient(704, 240);
  Bytes dst(640 * 480 * 3 / 2, 0x55);
  ASSERT_EQ(ResizeYV12Image(src.data(), 704, 240, dst.data(), 640, 480, 1, 1, 0), 0);
  EXPECT_EQ(dst[21 * 640 + 300], 0);    // above the picture
  EXPECT_NE(dst[22 * 640 + 300], 0);    // its first row
  EXPECT_EQ(dst[458 * 640 + 10], 0);    // below
  EXPECT_EQ(dst[640 * 480 + 5 * 320], 128);                 // chroma bar
  EXPECT_EQ(dst[640 * 480 + 100 * 320 + 100], 90);          // chroma of the picture
  EXPECT_EQ(dst[640 * 480 * 5 / 4 + 100 * 320 + 100], 170);

  // Swapped chroma, plain scaling, and a pillar box.
  ASSERT_EQ(ResizeYV12Image(src.data(), 704, 240, dst.data(), 320, 240, 0, 1, 1), 0);
  EXPECT_EQ(dst[320 * 240], 170);
  EXPECT_EQ(dst[320 * 240 * 5 / 4], 90);
  const Bytes narrow = Gradient(320, 240);
  ASSERT_EQ(ResizeYV12Image(narrow.data(), 320, 240, dst.data(), 640, 240, 1, 1, 0), 0);
  EXPECT_EQ(dst[100 * 640 + 159], 0);
  EXPECT_NE(dst[100 * 640 + 160], 0);
  EXPECT_EQ(dst[100 * 640 + 480], 0);
  EXPECT_EQ(dst[640 * 240 + 50 * 320 + 79], 128);

  // A source of 2500 lines or more is super-sampled.
  const Bytes tall = Gradient(16, 2500);
  Bytes small(8 * 1250 * 3 / 2);
  EXPECT_EQ(ResizeYV12Image(tall.data(), 16, 2500, small.data(), 8, 1250, 0, 1, 0), 0);
}

TEST(PictureScaling, SameSizeCopiesAndLogsWithoutSwap) {
  const Bytes src = Gradient(64, 48);
  Bytes dst(src.size());
  testkit::JournalCapture journal;
  ASSERT_EQ(ResizeYV12Image(src.data(), 64, 48, dst.data(), 64, 48, 1, 1, 0), 0);
  EXPECT_EQ(dst, src);
  EXPECT_EQ(journal.Matching("ORVEX Ignored Assert").size(), 1u);
  journal.Clear();
  ASSERT_EQ(ResizeYV12Image(src.data(), 64, 48, dst.data(), 64, 48, 1, 1, 1), 0);
  EXPECT_EQ(dst[64 * 48], 170);
  EXPECT_TRUE(journal.Matching("ORVEX Ignored Assert").empty());
}

TEST(PictureScaling, SizeChecks) {
  const struct {
    LONG w, h;
    bool ok;
    int factor;
  } cases[] = {
      {0, 100, false, 1},  {25601, 100, false, 1}, {100, 9601, false, 1}, {100, -240, false, 1},
      {25600, 9600, true, 1}, {704, 240, true, 2},  {960, 288, true, 2},   {720, 480, true, 1},
  };
  for (const auto& c : cases) {
    tagBITMAPINFOHEADER h{};
    h.biWidth = c.w;
    h.biHeight = c.h;
    EXPECT_EQ(CheckBitmapResolution(&h), c.ok) << c.w << "x" << c.h;
    EXPECT_EQ(HeightScaleFactor(&h), c.factor) << c.w << "x" << c.h;
  }
  EXPECT_EQ(HeightScaleFactor(nullptr), 1);
  EXPECT_EQ(HeightScale(720, 288), 576u);
  EXPECT_EQ(HeightScale(360, 576), 288u);
  EXPECT_EQ(HeightScale(640, 480), 480u);
}

TEST(PictureScaling, ConversionsRoundTrip) {
  const int w = 16, h = 8;
  Bytes rgb((size_t)w * h * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 200;  // a reddish picture, darker towards the bottom
    rgb[i + 1] = (unsigned char)(60 + i / (w * 3) * 10);
    rgb[i + 2] = 30;
  }
  Bytes yuv((size_t)w * h * 3 / 2), back(rgb.size());
  ASSERT_EQ(ConvertRGBtoYV12(w, h, rgb.data(), yuv.data(), 0), 0);
  EXPECT_LT(yuv[w * h], 128);          // Cb low for red
  EXPECT_GT(yuv[w * h * 5 / 4], 128);  // Cr high
  ASSERT_EQ(ConvertYV12toRGB(w, h, yuv.data(), back.data(), 0), 0);
  for (size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(back[i], rgb[i], 12) << i;
  ASSERT_EQ(ConvertYV12toRGB(w, h, yuv.data(), back.data(), 1), 0);
  EXPECT_NEAR(back[1], rgb[(h - 1) * w * 3 + 1], 12);  // upside down

  // Packed 4:2:2 and back: luma exact, the chroma planes where the table puts them.
  const Bytes planar = Gradient(w, h);
  Bytes packed((size_t)w * h * 2), again(planar.size());
  ASSERT_EQ(ConvertYV12toYUY2(w, h, planar.data(), packed.data(), 0), 0);
  EXPECT_EQ(packed[1], 170);  // Cb read at w*h*5/4
  EXPECT_EQ(packed[3], 90);   // Cr read at w*h
  ASSERT_EQ(ConvertYUY2toYV12new(w, h, packed.data(), again.data()), 0);
  EXPECT_EQ(again, planar);
  ASSERT_EQ(ConvertYV12toUYVY(w, h, planar.data(), packed.data(), 0), 0);
  EXPECT_EQ(packed[0], 170);
  ASSERT_EQ(ConvertUYVYtoYV12(w, h, packed.data(), again.data()), 0);
  EXPECT_EQ(again, planar);

  // Height 128: the last 8 rows blanked.
  const Bytes p128 = Gradient(16, 128);
  Bytes k((size_t)16 * 128 * 2), out(p128.size());
  ConvertYV12toYUY2(16, 128, p128.data(), k.data(), 0);
  ASSERT_EQ(ConvertYUY2toYV12new(16, 128, k.data(), out.data()), 0);
  EXPECT_EQ(out[16 * 119], p128[16 * 119]);
  EXPECT_EQ(out[16 * 120], 0);
  EXPECT_EQ(out[16 * 128 + 8 * 63], 128);
}

TEST(PictureScaling, OddSizesToRGBStayInsideTheirBuffers) {
  // Exactly w*h*3/2 bytes in, w*h*3 out, each its own allocation so a read or write past
  // either end is caught; the odd edge repeats its neighbour.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{3, 3}, {17, 9}, {16, 9}, {17, 8}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const size_t size = (size_t)w * h * 3 / 2;
    Bytes yuv(size, 128);
    for (int i = 0; i < w * h; ++i) yuv[i] = (unsigned char)(40 + i % 150);
    Bytes rgb((size_t)w * h * 3, 7);
    ASSERT_EQ(ConvertYV12toRGB(w, h, yuv.data(), rgb.data(), 0), 0);
    const size_t row = (size_t)w * 3;
    if (w % 2) EXPECT_TRUE(std::equal(rgb.begin() + row - 3, rgb.begin() + row, rgb.begin() + row - 6));
    if (h % 2) EXPECT_TRUE(std::equal(rgb.end() - row, rgb.end(), rgb.end() - 2 * row));
    EXPECT_EQ(std::count(rgb.begin(), rgb.end(), 7), 0);  // every pixel written
    ASSERT_EQ(ConvertYV12toRGB(w, h, yuv.data(), rgb.data(), 1), 0);
  }
}

TEST(PictureScaling, TallSourcesAreSuperSampled) {
  // Alternating black and white columns halved: nearest neighbour keeps one of them,
  // super-sampling averages the pair.
  for (int height : {2498, 2500}) {
    std::vector<unsigned char> plane((size_t)4 * height);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = i % 2 ? 255 : 0;
    std::vector<unsigned char> out((size_t)2 * (height / 2));
    ASSERT_EQ(ResizeYV12Image_Channel(0, plane.data(), 4, height, 4, out.data(), 2, height / 2, 2), 0);
    if (height < 2500)
      EXPECT_TRUE(out[0] == 0 || out[0] == 255) << (int)out[0];
    else
      EXPECT_NEAR(out[0], 127, 2);
  }
}
