/*
 * Runs a video decoder and a JPEG encoder together on generated 320x240 pictures. For each of
 * three codecs, the picture is wrapped in a record, decoded to planar YUV 4:2:0 and encoded to
 * JPEG behind a 40-byte bitmap header. The JPEG is then checked with libjpeg-turbo's header reader
 * and decoded again as an MJPG record. The second test expects zero results and no frame for
 * records the decoder cannot use, and for a picture the encoder refuses.
 */
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include "CDecoder.h"
#include "CJPEG_Encoder.h"
#include "ClipFrames.h"

namespace {

// Mean luma of a planar picture's first row: the test pattern is neither black nor flat white.
int MeanFirstRow(const unsigned char* y, int w) {
  // Sums in a long and divides with truncation, so a row of 320 bytes of 128 gives 128; w must be
  // positive.
  long s = 0;
  for (int i = 0; i < w; ++i) s += y[i];
  return (int)(s / w);
}

}  // namespace

TEST(DecoderStandin, DecodesEveryCodecOfTheClipsAndEncodesJPEG) {
  const struct {
    const char* kind;
    const char* fourcc;
  } cases[] = {{"h264", "264K"}, {"h265", "265K"}, {"mjpeg", "MJPG"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    CDecoder decoder;
    clips::Bytes record = clips::Record(c.fourcc, clips::Picture(c.kind, 0));
    ASSERT_GT(record.size(), 40u);
    // Decode reports success with a non-zero result; there is no extra buffer, so the last two
    // arguments are null and 0.
    ASSERT_NE(decoder.Decode(record.data(), (long)record.size(), nullptr, 0), 0);
    tagBITMAPINFOHEADER* h = nullptr;
    // GetFrame fills h through its reference parameter and returns no RGB frame for this decode;
    // RGB comes from GetFrameNoDewarp further down.
    EXPECT_EQ(decoder.GetFrame(h, eFrameFormatRGB), nullptr);
    unsigned char* yuv = decoder.GetFrame(h, eFrameFormatYUV420);
    ASSERT_NE(yuv, nullptr);
    EXPECT_EQ(h->biWidth, 320);
    EXPECT_EQ(h->biHeight, 240);
    // One full luma plane plus two quarter-size chroma planes: 76800 + 2 * 19200 = 115200 bytes.
    EXPECT_EQ(h->biSizeImage, 320u * 240 * 3 / 2);
    const int mean = MeanFirstRow(yuv, 320);
    // Video black is 16 and video white is 235, so a mean strictly between them rules out a blank
    // first row.
    EXPECT_GT(mean, 16);
    EXPECT_LT(mean, 235);

    CJPEG_Encoder encoder;
    unsigned char* out = nullptr;
    const long n = encoder.Encode(h, yuv, out, 75, (eFrameType)1);
    // The result has the 40-byte header followed by at least 200 bytes of JPEG data.
    ASSERT_GT(n, 40 + 200);
    ASSERT_NE(out, nullptr);
    // FF D8 is the JPEG start-of-image marker, and it must come right after the header.
    EXPECT_EQ(out[40], 0xFF);
    EXPECT_EQ(out[41], 0xD8);
    EXPECT_EQ(reinterpret_cast<tagBITMAPINFOHEADER*>(out)->biSizeImage, (DWORD)(n - 40));
    tjhandle tj = tjInitDecompress();
    int w = 0, hh = 0, sub = 0, cs = 0;
    // Reads only the JPEG headers, which is enough to confirm that the stored size survived
    // encoding.
    ASSERT_EQ(tjDecompressHeader3(tj, out + 40, (unsigned long)(n - 40), &w, &hh, &sub, &cs), 0);
    tjDestroy(tj);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(hh, 240);

    // The encoded file decodes again to about the same picture.
    clips::Bytes again = clips::Record("MJPG", clips::Bytes(out + 40, out + n));
    // The same decoder is reused, so the second Decode must replace the frame from the first.
    ASSERT_NE(decoder.Decode(again.data(), (long)again.size(), nullptr, 0), 0);
    unsigned char* yuv2 = decoder.GetFrame(h, eFrameFormatYUV420);
    ASSERT_NE(yuv2, nullptr);
    // JPEG at quality 75 is lossy, so the mean may drift by up to 8.
    EXPECT_NEAR(MeanFirstRow(yuv2, 320), mean, 8);
    unsigned char* rgb = decoder.GetFrameNoDewarp(h, eFrameFormatRGB);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(h->biBitCount, 24);
    EXPECT_EQ(h->biSizeImage, 320u * 240 * 3);
  }
}

TEST(DecoderStandin, RefusesWhatItCannotDecode) {
  CDecoder decoder;
  clips::Bytes h264 = clips::Record("264P", clips::Picture("h264", 0));
  const struct {
    clips::Bytes record;
    long length;
  } cases[] = {
      {clips::Record("264K", clips::Bytes(100, 0x5A)), 140},  // not H.264
      {clips::Record("XYZK", clips::Picture("h264", 0)), -1},  // unknown codec
      {h264, 40},                                              // header only
      {h264, 0},
  };
  for (const auto& c : cases) {
    clips::Bytes r = c.record;
    // A negative length means the whole record; 40 passes only the header and 0 passes nothing.
    const long n = c.length < 0 ? (long)r.size() : c.length;
    EXPECT_EQ(decoder.Decode(r.data(), n, nullptr, 0), 0);
    tagBITMAPINFOHEADER* h = nullptr;
    // Even a fresh decoder must hand out no frame after a refused Decode.
    EXPECT_EQ(decoder.GetFrame(h, eFrameFormatYUV420), nullptr);
  }
  EXPECT_EQ(decoder.Decode(nullptr, 100, nullptr, 0), 0);
  CJPEG_Encoder encoder;
  tagBITMAPINFOHEADER odd{};
  odd.biWidth = 5;
  odd.biHeight = 4;
  unsigned char pixels[64] = {};
  // Preset to a non-null value so that the check below proves a refused Encode resets out to null.
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(encoder.Encode(&odd, pixels, out, 75, (eFrameType)1), 0);
  EXPECT_EQ(out, nullptr);
}
