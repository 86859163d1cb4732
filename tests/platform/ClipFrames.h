// Frames of the simulated cameras' clips (tools/make_clips.sh, generated into the build
// directory on first use), each as the live port carries it: a 40-byte header whose FourCC
// names the codec and frame kind, then the coded picture.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TestKit.h"
#include "compat/system/BITMAPINFOHEADER.h"

namespace clips {

using Bytes = std::vector<unsigned char>;

// Path of the clip of the kind ("h264", "h265", "mjpeg"); empty when it cannot be made.
inline std::string Clip(const std::string& kind, const std::string& size = "320x240") {
  const std::string dir = testkit::BinaryPath("clips");
  const auto r = testkit::RunProgram({"bash", testkit::SourcePath("tools/make_clips.sh"), dir, size});
  if (r.status != 0) return "";
  return dir + "/clip_" + size + "." + kind;
}

// The n-th picture (0-based): an access unit from one delimiter to the next, or one JPEG file.
inline Bytes Picture(const std::string& kind, size_t n) {
  const std::string data = testkit::ReadFile(Clip(kind));
  std::vector<size_t> starts;
  for (size_t i = 0; i + 5 <= data.size(); ++i) {
    const auto b = [&](size_t k) { return (unsigned char)data[i + k]; };
    if (kind == "mjpeg" ? (b(0) == 0xFF && b(1) == 0xD8 && b(2) == 0xFF)
                        : (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == 1 &&
                           (kind == "h264" ? b(4) == 0x09 : ((b(4) >> 1) & 0x3F) == 35)))
      starts.push_back(i);
  }
  if (n >= starts.size()) return {};
  const size_t end = n + 1 < starts.size() ? starts[n + 1] : data.size();
  return Bytes(data.begin() + (long)starts[n], data.begin() + (long)end);
}

// The record the live port sends for it: header (FourCC, size) and the picture.
inline Bytes Record(const char* fourcc, const Bytes& picture, int width = 320, int height = 240) {
  tagBITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  memcpy(&h.biCompression, fourcc, 4);
  h.biSizeImage = (DWORD)picture.size();
  Bytes out(40);
  memcpy(out.data(), &h, 40);
  out.insert(out.end(), picture.begin(), picture.end());
  return out;
}

}  // namespace clips
