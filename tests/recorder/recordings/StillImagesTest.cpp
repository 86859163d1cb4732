// Still images: the heap bitmap block, the 16/32-bit to 24-bit conversions (never writing
// past a block too small for their output), BMP files, and the JPEG wrapper with its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TestKit.h"
#include "compat/system/Heap.h"
#include "recorder/media/CIJLWrapper.h"
#include "recorder/media/ExportBMPL.h"

namespace {

// biXPelsPerMeter is non-zero so the test can see GetMemBMPWithText reset it to 0.
tagBITMAPINFOHEADER Header(long w, long h, int bits, DWORD compression = BI_RGB) {
  tagBITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = static_cast<WORD>(bits);
  b.biCompression = compression;
  b.biSizeImage = static_cast<DWORD>(w * h * bits / 8);
  b.biXPelsPerMeter = 99;
  return b;
}

}  // namespace

TEST(StillImages, MemoryBitmapBlock) {
  tagBITMAPINFOHEADER bih = Header(320, 240, 24);
  // 320 × 240 pixels at 3 bytes each is 230400 bytes.
  std::vector<unsigned char> pixels(230400, 0x5A);
  void* block = nullptr;
  // On success the block comes from the process heap and holds the 40-byte header followed by the
  // pixels. The caller frees it with HeapFree.
  ASSERT_EQ(GetMemBMPWithText(0, &bih, pixels.data(), &block, "caption", 0, 0, 0, 1, 0, 0, 0, 0, 4), 1);
  const auto* out = static_cast<const tagBITMAPINFOHEADER*>(block);
  EXPECT_EQ(out->biSize, 40u);
  EXPECT_EQ(out->biWidth, 320);
  EXPECT_EQ(out->biPlanes, 1);
  EXPECT_EQ(out->biCompression, 0u);
  EXPECT_EQ(out->biSizeImage, 230400u);
  EXPECT_EQ(out->biXPelsPerMeter, 0);
  // The last pixel byte lies at offset 40 + 230399.
  EXPECT_EQ(static_cast<const unsigned char*>(block)[40 + 230399], 0x5A);
  HeapFree(GetProcessHeap(), 0, block);

  struct Case {
    const char* name;
    DWORD compression;
    int flag;
    long x;
    const char* logged;
  };
  // Each refusal returns 0, leaves the block pointer null and writes exactly one matching journal
  // line.
  const Case refused[] = {{"FourCC", 0x34363248, 0, 0, "Only RGB is supported"},
                          {"caption option", BI_RGB, 1, 0, "Not Implemented"},
                          {"position", BI_RGB, 0, 5, "Not Implemented"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    tagBITMAPINFOHEADER coded = Header(320, 240, 24, c.compression);
    testkit::JournalCapture journal;
    block = nullptr;
    EXPECT_EQ(GetMemBMPWithText(c.flag, &coded, pixels.data(), &block, "", c.x, 0, 0, 1, 0, 0, 0, 0, 4), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(journal.Matching(c.logged).size(), 1u);
  }
}

TEST(StillImages, PixelWidening) {
  struct Case {
    uint16_t pixel;
    int is565;
    unsigned char b, g, r;
  };
  // A 565 pixel widens to 5-bit values shifted left 3 and a 6-bit value shifted left 2, so 0xFFFF
  // gives 248, 252, 248. A 555 pixel shifts each channel left 3, so 0x7FFF gives 248 three times.
  // Output bytes are blue, green, red, so 0x001F in 555 puts 248 first.
  const Case cases[] = {{0xFFFF, 1, 248, 252, 248}, {0x7FFF, 0, 248, 248, 248}, {0xF800, 1, 0, 0, 248},
                        {0x07E0, 1, 0, 252, 0},     {0x03E0, 0, 0, 248, 0},     {0x001F, 0, 248, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixel);
    // A 16-bit picture in a block of exactly its own size: widening must not stay in it.
    auto* small = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), 0, 2 * 2));
    // The low byte comes first in each pixel.
    small[0] = small[2] = static_cast<unsigned char>(c.pixel);
    small[1] = small[3] = static_cast<unsigned char>(c.pixel >> 8);
    // The last argument is the block's size in bytes. Two 16-bit pixels fill 4 bytes but widen to
    // 6, so a new block must come back and both blocks are freed.
    unsigned char* out = UpSample(2, 1, small, c.is565, 0, 4);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out, small);
    const unsigned char expected[6] = {c.b, c.g, c.r, c.b, c.g, c.r};
    EXPECT_EQ(std::memcmp(out, expected, 6), 0);
    HeapFree(GetProcessHeap(), 0, out);
    HeapFree(GetProcessHeap(), 0, small);
  }
  // With room for the output it works in place.
  unsigned char roomy[6] = {0xFF, 0xFF, 0x00, 0xF8};
  EXPECT_EQ(UpSample(2, 1, roomy, 1, 0, sizeof roomy), roomy);
  const unsigned char widened[6] = {248, 252, 248, 0, 0, 248};
  EXPECT_EQ(std::memcmp(roomy, widened, 6), 0);

  unsigned char wide[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The 32-to-24-bit narrowing drops every fourth byte in place.
  EXPECT_EQ(DownSample(2, 1, wide, 0), wide);
  const unsigned char narrowed[6] = {1, 2, 3, 5, 6, 7};
  EXPECT_EQ(std::memcmp(wide, narrowed, 6), 0);
  const unsigned char again[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(wide, again, 8);
  // A last argument of 1 returns a new heap copy, which must be freed. 1×2 holds the same two
  // pixels as 2×1.
  unsigned char* copy = DownSample(1, 2, wide, 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, narrowed, 6), 0);
  HeapFree(GetProcessHeap(), 0, copy);
}

TEST(StillImages, CaptionText) {
  struct Case {
    const char *a, *b, *c, *d, *text;
  };
  // Site and camera are joined with a hyphen and title and time go in brackets. An empty camera
  // drops the site as well, and null parts leave only the title.
  const Case cases[] = {{"cam", "site", "time", "title", "site-cam [title] [time]"},
                        {"cam", "", "time", "title", "cam [title] [time]"},
                        {"", "site", "time", "title", "title [time]"},
                        {nullptr, nullptr, nullptr, "title", "title"},
                        {"", "", "", "", ""}};
  for (const Case& c : cases) EXPECT_STREQ(FormatBmpText(c.a, c.b, c.c, c.d), c.text);
}

TEST(StillImages, BitmapFile) {
  testkit::TempDir dir;
  // Rows of 9 bytes are padded to 12, so 2 rows plus the 54-byte headers make 78 bytes.
  tagBITMAPINFOHEADER bih = Header(3, 2, 24);
  unsigned char pixels[18];
  for (int i = 0; i < 18; ++i) pixels[i] = static_cast<unsigned char>(i + 1);
  const std::string path = dir / "p.bmp";
  ASSERT_EQ(WriteDIB(path.c_str(), &bih, pixels), 1);
  const std::string bmp = testkit::ReadFile(path);
  ASSERT_EQ(bmp.size(), 78u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // Byte 2 is the low byte of the file size and byte 10 is the offset of the pixel data.
  EXPECT_EQ(bmp[2], 78);
  EXPECT_EQ(bmp[10], 54);
  EXPECT_EQ(bmp.substr(54, 12), std::string("\1\2\3\4\5\6\7\10\11\0\0\0", 12));
  EXPECT_EQ(bmp.substr(66, 12), std::string("\12\13\14\15\16\17\20\21\22\0\0\0", 12));
  // A missing directory and an empty name both return 0.
  EXPECT_EQ(ExportBMPWithText((dir / "no/such/dir/p.bmp").c_str(), &bih, pixels, nullptr), 0);
  EXPECT_EQ(ExportBMPWithText("", &bih, pixels, nullptr), 0);
}

TEST(StillImages, JpegRoundTripAndLock) {
  std::vector<unsigned char> picture(64 * 48 * 3);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> jpeg(64 * 1024);
  JPEG_CORE_PROPERTIES props;
  props.DIBBytes = picture.data();
  props.DIBWidth = 64;
  props.DIBHeight = 48;
  props.JPGBytes = jpeg.data();
  props.JPGSizeBytes = 100;  // too small: refused, the lock still released by Free
  // Init takes the lock that the later Free calls and the other thread's Init depend on.
  ASSERT_EQ(CIJLWrapper::Init(&props), IJL_OK);
  testkit::JournalCapture journal;
  EXPECT_NE(CIJLWrapper::Write(&props, IJL_JBUFF_WRITEWHOLEIMAGE), IJL_OK);
  EXPECT_EQ(journal.Matching("JPEG Error: not enough space for").size(), 1u);
  // A read operation passed to Write is refused.
  EXPECT_NE(CIJLWrapper::Write(&props, IJL_JFILE_READPARAMS), IJL_OK);
  props.JPGSizeBytes = static_cast<int>(jpeg.size());
  ASSERT_EQ(CIJLWrapper::Write(&props, IJL_JBUFF_WRITEWHOLEIMAGE), IJL_OK);
  // After a successful write, JPGSizeBytes holds the encoded length.
  EXPECT_GT(props.JPGSizeBytes, 100);
  // FF D8 is the JPEG start-of-image marker.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);

  JPEG_CORE_PROPERTIES in;
  in.JPGBytes = jpeg.data();
  in.JPGSizeBytes = props.JPGSizeBytes;
  // READPARAMS fills JPGWidth and JPGHeight from the stream without decoding pixels.
  ASSERT_EQ(CIJLWrapper::Read(&in, IJL_JBUFF_READPARAMS), IJL_OK);
  EXPECT_EQ(in.JPGWidth, 64);
  EXPECT_EQ(in.JPGHeight, 48);
  std::vector<unsigned char> decoded(picture.size());
  in.DIBBytes = decoded.data();
  in.DIBWidth = 64;
  in.DIBHeight = 48;
  EXPECT_EQ(CIJLWrapper::Read(&in, IJL_JBUFF_READWHOLEIMAGE), IJL_OK);
  in.DIBHeight = 50;  // another size than the JPEG's: refused
  EXPECT_NE(CIJLWrapper::Read(&in, IJL_JBUFF_READWHOLEIMAGE), IJL_OK);
  EXPECT_EQ(CIJLWrapper::Free(&props), IJL_OK);
  EXPECT_EQ(CIJLWrapper::Free(&props), IJL_OK);  // a Free without Init releases nothing

  // After the failed calls another thread gets the lock. The thread is not joined, as it would
  // block for ever on a lock left held; it owns its share of the state, so it may outlive the test.
  struct Signal {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  // The shared pointer keeps the Signal alive for the detached thread even after the test returns.
  auto state = std::make_shared<Signal>();
  std::thread([state] {
    JPEG_CORE_PROPERTIES other;
    // This Init returns only once the lock is free, so reaching done shows that the failed calls
    // released it.
    CIJLWrapper::Init(&other);
    CIJLWrapper::Free(&other);
    std::lock_guard<std::mutex> lock(state->m);
    state->done = true;
    state->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(state->m);
  // The predicate guards against spurious wakeups. Timing out after 10 s means the lock was still
  // held.
  EXPECT_TRUE(state->cv.wait_for(lock, std::chrono::seconds(10), [&] { return state->done; }));
}

TEST(StillImages, JpegFileExport) {
  testkit::TempDir dir;
  std::vector<unsigned char> picture(16 * 8 * 4, 0x80);
  const std::string path = dir / "p.jpg";
  ASSERT_EQ(SaveDIBAsJPG(path.c_str(), 16, 8, 32, 75, picture.data()), 1);
  const std::string jpg = testkit::ReadFile(path);
  ASSERT_GT(jpg.size(), 4u);
  EXPECT_EQ(jpg.substr(0, 2), "\xFF\xD8");
  // 12 bits per pixel is refused with 0.
  EXPECT_EQ(SaveDIBAsJPG(path.c_str(), 16, 8, 12, 75, picture.data()), 0);
}
