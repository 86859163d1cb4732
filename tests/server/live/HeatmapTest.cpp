// The heatmap's request selections, its hour walk and its grids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "TestKit.h"
#include "compat/system/CMemBuf.h"
#include "compat/time/COleDateTimeSpan.h"
#include "compat/system/Malloc.h"
#include "server/live/CHeatmapGenerator.h"
#include "server/live/CHeatmapImage.h"
#include "server/live/HeatmapRequest.h"

namespace {

using testkit::UseZone;

// Formats to the second, so the walk's first and last hours compare as whole strings, with 59:59
// marking an hour's end.
std::string Text(const CDateTime& t) { return t.Format("%Y-%m-%d %H:%M:%S").GetString(); }

}  // namespace

// Each request text is parsed twice, into an hour mask and a text mask. An empty text and a null
// pointer both select everything: all 32 bits of each mask.
TEST(Heatmap, HourAndTextMasks) {
  struct Case {
    const char* text;
    unsigned hours;
    unsigned texts;
  } cases[] = {
      {"9,10", 0x600, 0x3},
      {"0,-1", 2, 0x0},          // both pieces add bit 0
      {"23,30", 0x1000000, 0x3},  // both add bit 23
      {"9,9", 0x200, 0x3},        // a repeated hour counts once; repeated texts keep their places
      {"1,0,2", 0x6 + 1, 0x5},
      {"", 0xFFFFFFFF, 0xFFFFFFFF},
      {nullptr, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    // A null text cannot go into the trace, so it is shown as "(missing)".
    SCOPED_TRACE(c.text ? c.text : "(missing)");
    EXPECT_EQ(HeatmapHourMask(c.text), c.hours);
    EXPECT_EQ(HeatmapTextMask(c.text), c.texts);
  }
}

// The span runs from 10:20 to 13:05 local time. The walk widens it to whole hours, 10:00 to 13:59,
// which is four hours whatever the zone. A mask keeps only the hours whose bits are set: bits 11
// and 12 leave 11:00 to 12:59, and bit 14 falls outside the span, giving zero.
TEST(Heatmap, HourWalkCoversWholeHoursOfTheSpan) {
  struct Case {
    const char* zone;
    unsigned mask;
    // The value GetHeatmap returns, which is the number of hours walked.
    long count;
    const char* first;
    const char* last;
  } cases[] = {
      {"UTC-2", 0xFFFFFFFF, 4, "2024-05-06 10:00:00", "2024-05-06 13:59:59"},
      {"EST5", 0xFFFFFFFF, 4, "2024-05-06 10:00:00", "2024-05-06 13:59:59"},
      {"UTC0", (1u << 11) | (1u << 12), 2, "2024-05-06 11:00:00", "2024-05-06 12:59:59"},
      {"UTC0", 1u << 14, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.mask));
    // The zone is set before the times are built, so that they are read as local to it.
    UseZone(c.zone);
    CDateTime from(2024, 5, 6, 10, 20, 0, 0), to(2024, 5, 6, 13, 5, 0, 0);
    CHeatmapGenerator generator;
    EXPECT_EQ(generator.GetHeatmap(3, &from, &to, c.mask), c.count);
    // First and Last are only read when at least one hour was walked.
    if (c.first) {
      EXPECT_EQ(Text(generator.First()), c.first);
      EXPECT_EQ(Text(generator.Last()), c.last);
    }
  }
}

// A span reaching into the future or far into the past is cut before the walk: at most the
// current hour at its end, and a year and a day of hours in all.
TEST(Heatmap, HourWalkIsBounded) {
  UseZone("UTC0");
  const CDateTime now = CDateTime::GetCurrentTime();
  const CDateTime twoHoursAgo = now - COleDateTimeSpan(0, 2, 0, 0);
  struct Case {
    const char* name;
    CDateTime from, to;
    // The bounds leave room for the current hour, which may or may not be counted depending on
    // where the clock stands.
    long least, most;
  } cases[] = {
      {"to the end of time", twoHoursAgo, CDateTime(9999, 12, 31, 0, 0, 0, 0), 2, 3},
      {"from the year 100", CDateTime(100, 1, 1, 0, 0, 0, 0), now, CHeatmapGenerator::MAX_SPAN_HOURS,
       CHeatmapGenerator::MAX_SPAN_HOURS + 1},
      {"both", CDateTime(100, 1, 1, 0, 0, 0, 0), CDateTime(9999, 12, 31, 0, 0, 0, 0), CHeatmapGenerator::MAX_SPAN_HOURS,
       CHeatmapGenerator::MAX_SPAN_HOURS + 1},
      {"all in the future", CDateTime(9000, 1, 1, 0, 0, 0, 0), CDateTime(9999, 12, 31, 0, 0, 0, 0), 0, 0},
  };
  // Not const, because GetHeatmap takes the times through non-const pointers.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CHeatmapGenerator generator;
    const long count = generator.GetHeatmap(3, &c.from, &c.to, 0xFFFFFFFF);
    EXPECT_GE(count, c.least);
    EXPECT_LE(count, c.most);
  }
}

// A 32×16 YV12 picture needs 12 bits a pixel: 32*16*3/2 = 768 bytes, here filled with 0x80.
// Generation returns no picture, yet the caption is still set from the walked hours, 10:00 to
// 13:59.
TEST(Heatmap, GenerationGivesNoPicture) {
  UseZone("UTC0");
  CMemBuf* picture = nullptr;
  CMemBuf::GetInstance(picture, 32 * 16 * 3 / 2, nullptr);
  memset(picture->GetBuffer(), 0x80, picture->GetBufferSize());
  tagBITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = 32;
  h.biHeight = 16;
  h.biSizeImage = picture->GetBufferSize();
  picture->SetBih(&h);
  CDateTime from(2024, 5, 6, 10, 20, 0, 0), to(2024, 5, 6, 13, 5, 0, 0);
  CHeatmapGenerator generator;
  EXPECT_EQ(generator.GenerateHeatmap(picture, 3, &from, &to, "Site", "Cam", 0xFFFFFFFF, 0, 1, 0, 0, 0xFFFFFFFF),
            nullptr);
  EXPECT_STREQ(generator.Caption().GetString(), "2024-05-06 10:00 - 2024-05-06 13:59");
  CMemBuf::DestroyInstance(picture);

  // The RGB copy and back.
  CMemBuf* source = nullptr;
  CMemBuf::GetInstance(source, 32 * 16 * 3 / 2, nullptr);
  memset(source->GetBuffer(), 0x80, source->GetBufferSize());
  source->SetBih(&h);
  // The RGB block starts with its 40-byte header, followed by 24-bit pixels: 32*16*3 = 1536 bytes.
  // RGBToYV12 is given that header and the pixels at offset 40, and returns a 768-byte three-plane
  // buffer.
  unsigned char* rgb = CHeatmapGenerator::YV12ToRGB(source);
  ASSERT_NE(rgb, nullptr);
  auto* rgbHeader = reinterpret_cast<tagBITMAPINFOHEADER*>(rgb);
  EXPECT_EQ(rgbHeader->biBitCount, 24);
  EXPECT_EQ(rgbHeader->biSizeImage, 32u * 16 * 3);
  CMemBuf* back = CHeatmapGenerator::RGBToYV12(rgbHeader, rgb + 40);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetBih()->biCompression, 0x32315659u);
  EXPECT_EQ(back->GetBih()->biBitCount, 12);
  EXPECT_EQ(back->GetBih()->biPlanes, 3);
  EXPECT_EQ(back->GetBufferSize(), 32u * 16 * 3 / 2);
  CMemBuf::DestroyInstance(back);
  // The RGB block is released with Free, while the picture buffers go back through CMemBuf.
  Free(rgb);
  CMemBuf::DestroyInstance(source);
}

// A 4×3 grid has 32-bit counters, 12 cells * 4 = 48 bytes. The points (4,0), (-1,1) and (0,3) lie
// outside it and are dropped. (3,2) is added twice, so cell 3+4*2 = 11 holds 2.
TEST(Heatmap, Grids) {
  CHeatmapImage a, b, c, empty;
  ASSERT_TRUE(a.Initialize(4, 3, 0, 0));
  ASSERT_TRUE(b.Initialize(4, 3, 0, 0));
  ASSERT_TRUE(c.Initialize(3, 4, 0, 0));
  EXPECT_EQ(a.Header().biSizeImage, 48u);
  EXPECT_EQ(a.Header().biBitCount, 32);
  for (POINT p : {POINT{0, 0}, POINT{3, 2}, POINT{3, 2}, POINT{4, 0}, POINT{-1, 1}, POINT{0, 3}}) a.AddPoint(p);
  a.IncreaseCounter();
  EXPECT_EQ(a.Counters()[0], 1u);
  EXPECT_EQ(a.Counters()[3 + 4 * 2], 2u);
  EXPECT_EQ(a.GetMaxDensity(), 2u);
  b.AddPoint(POINT{3, 2});
  b.IncreaseCounter();
  b.IncreaseCounter();
  // AddFrom sums the cells and the samples: cell 11 becomes 2+1 = 3 and the samples 1+2 = 3. A
  // grid of another size, or an empty one, is refused.
  EXPECT_TRUE(a.AddFrom(&b));
  EXPECT_EQ(a.Counters()[11], 3u);
  EXPECT_EQ(a.TotalSamples(), 3u);
  EXPECT_FALSE(a.AddFrom(&c));      // another size
  EXPECT_FALSE(a.AddFrom(&empty));  // nothing to add
  EXPECT_TRUE(empty.AddFrom(&a));   // an empty grid takes the other's size and counts
  EXPECT_EQ(empty.Width(), 4);
  EXPECT_EQ(empty.Counters()[11], 3u);
  EXPECT_EQ(empty.TotalSamples(), 3u);

  unsigned short out[12];
  // Counts are scaled against the peak given, up to 1024: 3 gives 1024, 1 gives 1024/3 = 341, and
  // 0 gives 0.
  a.GenerateMethod1(3, out);
  EXPECT_EQ(out[11], 1024);
  EXPECT_EQ(out[0], 341);  // 1 / (3 / 1024)
  EXPECT_EQ(out[1], 0);
  a.GenerateMethod1(0, out);  // no peak: full where counted, empty elsewhere
  EXPECT_EQ(out[11], 1024);
  EXPECT_EQ(out[1], 0);

  UseZone("UTC0");
  // The ticks are seconds times 10^7. The name holds the date folder, then the two-digit camera
  // and hour.
  const LONGLONG ticks = (1714989600LL + 3 * 3600) * 10000000;  // 2024-05-06 13:00 UTC
  EXPECT_STREQ(a.GetFileName(3, ticks).GetString(), "heatmap\\20240506\\0313.hm");
}

TEST(Heatmap, BitmapFiles) {
  testkit::TempDir dir;
  // Each file is 14 zero bytes, then a 40-byte info header, then pixels. A 4×2 24-bit image needs
  // 24 bytes.
  auto bitmap = [](int w, int h, unsigned size, size_t pixels) {
    std::string file(14, '\0');
    tagBITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = w;
    header.biHeight = h;
    header.biBitCount = 24;
    header.biSizeImage = size;
    file.append(reinterpret_cast<const char*>(&header), 40);
    file.append(pixels, '\x7f');
    return file;
  };
  struct Case {
    const char* name;
    std::string content;
    bool loads;
  } cases[] = {
      {"good", bitmap(4, 2, 24, 24), true},
      {"short", bitmap(4, 2, 24, 23), false},
      {"oversized", bitmap(4, 2, 0x7FFFFFFF, 24), false},
      {"no size", bitmap(0, 2, 0, 0), false},
      {"truncated header", std::string(30, '\0'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = testkit::WriteFile(dir / "b.bmp", c.content);
    // The loaded block starts at the info header, so the last pixel sits at 40+23. The block is
    // released with Free.
    unsigned char* block = CHeatmapGenerator::LoadBMP(path.c_str());
    EXPECT_EQ(block != nullptr, c.loads);
    if (block) {
      EXPECT_EQ(reinterpret_cast<tagBITMAPINFOHEADER*>(block)->biWidth, 4);
      EXPECT_EQ(block[40 + 23], 0x7f);
      Free(block);
    }
  }
  EXPECT_EQ(CHeatmapGenerator::LoadBMP((dir / "missing.bmp").c_str()), nullptr);
}
