#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "ServerProcess.h"
#include "TestKit.h"
#include "recorder/media/CFFmpegEncoder.h"
#include "recorder/media/CFFmpeg_API.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A planar 4:2:0 picture whose luma moves with n, so that every picture differs a little.
Bytes Picture(int w, int h, int n) {
  Bytes b(static_cast<size_t>(w) * h * 3 / 2, 128);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>((x + y + n) & 0xFF);
  return b;
}

tagBITMAPINFOHEADER Header(int w, int h) {
  tagBITMAPINFOHEADER bih{};
  bih.biSize = 40;
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biSizeImage = static_cast<DWORD>(w * h * 3 / 2);
  return bih;
}

// ffprobe's values of the entries for the file, joined by ',' ("frame=key_frame": one per
// picture).
std::string Probe(const std::string& file, const std::string& entries) {
  auto r = testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1", file});
  EXPECT_EQ(r.status, 0) << r.output;
  std::string keys = entries.substr(entries.find('=') + 1) + ",", values;
  size_t at = 0;
  while (at < r.output.size()) {
    size_t end = r.output.find('\n', at);
    if (end == std::string::npos) end = r.output.size();
    std::string line = r.output.substr(at, end - at);
    size_t eq = line.find('=');
    if (eq != std::string::npos && keys.find(line.substr(0, eq) + ",") != std::string::npos)
      values += (values.empty() ? "" : ",") + line.substr(eq + 1);
    at = end + 1;
  }
  return values;
}

}  // namespace

TEST(CFFmpegEncoder, EncodesPicturesIntoAnH264StreamOfTheirSize) {
  ASSERT_NE(CFFmpeg_API::GetAPI(), nullptr);
  testkit::TempDir dir;
  const struct {
    int width, height;
    double fps;
    int pictures;
    std::string keyFrames;  // ffprobe's key_frame flag of each picture, '1' for key
  } cases[] = {
      // The group of pictures is five seconds, at least 30 pictures.
      {320, 240, 2.0, 32, "1" + std::string(29, '0') + "10"},
      {176, 144, 10.0, 52, "1" + std::string(49, '0') + "10"},
      // A width that is no multiple of the planes' alignment.
      {100, 60, 25.0, 3, "100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    CFFmpegEncoder encoder(c.width, c.height, c.fps, 6000000, nullptr, "Output1.avi");
    ASSERT_EQ(encoder.Initialize(), 1);
    std::string stream;
    int keys = 0;
    for (int i = 0; i < c.pictures; ++i) {
      Bytes picture = Picture(c.width, c.height, i);
      auto bih = Header(c.width, c.height);
      ASSERT_EQ(encoder.AddFrame(&bih, picture.data(), nullptr), 1);
      unsigned size = 0;
      unsigned char* au = encoder.GetFrame(&size);
      // Tuned for low latency: every picture comes out at once, as one access unit.
      ASSERT_GT(size, 0u);
      stream.append(reinterpret_cast<char*>(au), size);
      keys += encoder.IsKeyFrame();
    }
    EXPECT_EQ(keys, static_cast<int>(std::count(c.keyFrames.begin(), c.keyFrames.end(), '1')));
    std::string file = testkit::WriteFile(dir / "out.h264", stream);
    EXPECT_EQ(Probe(file, "stream=codec_name,width,height"),
              "h264," + std::to_string(c.width) + "," + std::to_string(c.height));
    std::string flags = Probe(file, "frame=key_frame");
    flags.erase(std::remove(flags.begin(), flags.end(), ','), flags.end());
    EXPECT_EQ(flags, c.keyFrames);
  }
  // The container named only chose the encoder's conventions: nothing was written.
  EXPECT_NE(access("Output1.avi", F_OK), 0);
}

TEST(CFFmpegEncoder, RefusesPicturesItCannotReadWhole) {
  CFFmpegEncoder encoder(64, 48, 30.0, 6000000, nullptr, "Output1.avi");
  Bytes picture = Picture(64, 48, 0);
  auto bih = Header(64, 48);
  // Not initialised yet.
  EXPECT_EQ(encoder.AddFrame(&bih, picture.data(), nullptr), 0);
  ASSERT_EQ(encoder.Initialize(), 1);
  Bytes large = Picture(128, 96, 0);
  const struct {
    tagBITMAPINFOHEADER bih;
    unsigned char* data;
  } cases[] = {
      {Header(0, 48), picture.data()},
      {Header(64, 0), picture.data()},
      // Another size than the encoder's: never read with the old one.
      {Header(128, 96), large.data()},
      {Header(32, 24), picture.data()},
      // Shorter than its planes.
      {[] { auto b = Header(64, 48); b.biSizeImage -= 1; return b; }(), picture.data()},
      {Header(64, 48), nullptr},
  };
  for (auto c : cases) {
    EXPECT_EQ(encoder.AddFrame(&c.bih, c.data, nullptr), 0) << c.bih.biWidth << "x" << c.bih.biHeight;
    unsigned size = 1;
    encoder.GetFrame(&size);
    EXPECT_EQ(size, 0u);
  }
  EXPECT_EQ(encoder.AddFrame(nullptr, picture.data(), nullptr), 0);
  EXPECT_EQ(encoder.AddFrame(&bih, picture.data(), nullptr), 1);
}

namespace {

// The NAL unit types of an Annex B stream, in order.
std::vector<int> NalTypes(const unsigned char* p, size_t n) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      types.push_back(p[i + 3] & 0x1F);
      i += 2;
    }
  return types;
}

}  // namespace

TEST(CFFmpegEncoder, KeepsTheColoursAndSendsEachKeyFrameAsOneSliceBehindOneSetOfParameterSets) {
  ASSERT_NE(CFFmpeg_API::GetAPI(), nullptr);
  testkit::TempDir dir;
  // Large enough that a picture cut per thread would come out in several slices.
  const int w = 1280, h = 720;
  const struct {
    unsigned char y, u, v;
  } colours[] = {{82, 90, 240}, {41, 240, 110}, {210, 16, 146}};  // red, blue, yellow
  for (auto c : colours) {
    SCOPED_TRACE(std::to_string(c.u) + "," + std::to_string(c.v));
    CFFmpegEncoder encoder(w, h, 25.0, 6000000, nullptr, "Output3.avi");
    ASSERT_EQ(encoder.Initialize(), 1);
    // Y, then U, then V.
    Bytes picture(static_cast<size_t>(w) * h, c.y);
    picture.insert(picture.end(), static_cast<size_t>(w) * h / 4, c.u);
    picture.insert(picture.end(), static_cast<size_t>(w) * h / 4, c.v);
    auto bih = Header(w, h);
    ASSERT_EQ(encoder.AddFrame(&bih, picture.data(), nullptr), 1);
    unsigned size = 0;
    unsigned char* au = encoder.GetFrame(&size);
    ASSERT_EQ(encoder.IsKeyFrame(), 1);
    std::vector<int> types = NalTypes(au, size);
    EXPECT_EQ(std::count(types.begin(), types.end(), 7), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), 8), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), 5), 1);
    // Decoded again, the chroma planes hold what was put in them.
    std::string file = testkit::WriteFile(dir / "key.h264", std::string(reinterpret_cast<char*>(au), size));
    auto r = testkit::RunProgram({"ffmpeg", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    ASSERT_EQ(r.output.size(), picture.size());
    auto at = [&](size_t i) { return static_cast<unsigned char>(r.output[i]); };
    const size_t centre = static_cast<size_t>(h / 4) * (w / 2) + w / 4;
    EXPECT_NEAR(at(static_cast<size_t>(w) * h + centre), c.u, 3);
    EXPECT_NEAR(at(static_cast<size_t>(w) * h * 5 / 4 + centre), c.v, 3);
  }
}
