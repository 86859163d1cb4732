/*
 * Checks h264_decode_sps, which reads width, height and frame rate from an SPS, and the bit
 * readers Ue, Se and u. The SPSs come from the built-in no-video stream and from single frames
 * ffmpeg encodes into a temporary directory; FirstSps cuts the first one out of the Annex-B bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TestKit.h"
#include "server/rtsp/H264_NO_VIDEO.h"
#include "server/rtsp/h264_decode_sps.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The first SPS of an Annex-B stream, without start code.
Bytes FirstSps(const Bytes& s) {
  // Looks for 00 00 01 followed by a NAL header whose low five bits are 7; i + 3 < size keeps that
  // header byte in range.
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == 7) {
      size_t end = i + 3;
      while (end + 2 < s.size() && !(s[end] == 0 && s[end + 1] == 0 && (s[end + 2] == 1 || s[end + 2] == 0))) ++end;
      // Skips the three start-code bytes but keeps the NAL header byte.
      return Bytes(s.begin() + static_cast<long>(i) + 3, s.begin() + static_cast<long>(end));
    }
  return {};
}

// Encodes one frame of ffmpeg's test source at the given size and rate as raw H.264; the exit
// status is only an EXPECT, so a failed encode is reported and the test goes on to the empty
// check.
Bytes Encode(const testkit::TempDir& dir, const std::string& size, const std::string& rate,
             const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=" + size + ":rate=" + rate, "-frames:v", "1", "-pix_fmt", "yuv420p"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-f", "h264", dir / "sps.h264"});
  EXPECT_EQ(testkit::RunProgram(argv).status, 0);
  std::string b = testkit::ReadFile(dir / "sps.h264");
  return Bytes(b.begin(), b.end());
}

}  // namespace

TEST(H264Sps, ReadsSizeAndFrameRate) {
  testkit::TempDir dir;
  const struct {
    Bytes sps;
    int width, height, fps;
  } cases[] = {
      {FirstSps(Bytes(H264_NO_VIDEO, H264_NO_VIDEO + H264_NO_VIDEO_SIZE)), 352, 288, 25},
      // High profile with a scaling matrix and frame cropping (1080 lines are 68 macroblocks).
      {FirstSps(Encode(dir, "1920x1080", "30", {"-c:v", "libx264", "-profile:v", "high", "-x264-params", "cqm=jvt"})),
       1920, 1088, 30},
      {FirstSps(Encode(dir, "176x144", "15", {"-c:v", "libx264", "-profile:v", "baseline"})), 176, 144, 15},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.sps.empty());
    int width = 0, height = 0, fps = 0;
    // A return of 1 means decoded; the 1080-line case expects the height in whole macroblocks, 68
    // × 16 = 1088, not the cropped 1080.
    EXPECT_EQ(h264_decode_sps(c.sps.data(), static_cast<unsigned>(c.sps.size()), width, height, fps), 1);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(fps, c.fps);
  }
  // Not an SPS, or cut short: refused, and nothing read past the end.
  Bytes sps = cases[0].sps;
  int width = 0, height = 0, fps = 0;
  const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
  EXPECT_EQ(h264_decode_sps(pps.data(), 4, width, height, fps), 0);
  // Five bytes of a real SPS stand for one cut short.
  EXPECT_EQ(h264_decode_sps(sps.data(), 5, width, height, fps), 0);
  EXPECT_EQ(h264_decode_sps(nullptr, 0, width, height, fps), 0);
}

TEST(H264Sps, ExpGolombReaders) {
  // 1 | 010 | 011 | 00100 | 00101: 0, 1, 2, 3, 4 as ue; the same bits as se: 0, 1, -1, 2, -2.
  const unsigned char bits[] = {0xA6, 0x42, 0x80};
  unsigned int at = 0;
  std::vector<unsigned int> ue;
  // at is a bit position shared by successive reads, each advancing it past the bits it consumed.
  for (int i = 0; i < 5; ++i) ue.push_back(Ue(bits, 3, &at));
  EXPECT_EQ(ue, (std::vector<unsigned int>{0, 1, 2, 3, 4}));
  at = 0;
  std::vector<int> se;
  for (int i = 0; i < 5; ++i) se.push_back(Se(bits, 3, &at));
  EXPECT_EQ(se, (std::vector<int>{0, 1, -1, 2, -2}));
  at = 0;
  // From bit 0, u(4) reads 1010 = 0xA, then u(12) reads 0110 0100 0010 = 0x642.
  EXPECT_EQ(u(4, bits, 3, &at), 0xAu);
  EXPECT_EQ(u(12, bits, 3, &at), 0x642u);
  // Past the end: zeros.
  at = 20;
  EXPECT_EQ(u(8, bits, 3, &at), 0u);
}
