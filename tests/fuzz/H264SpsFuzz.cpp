// H.264 sequence parameter sets as the recorder's live port carries them.
#include <cstddef>
#include <cstdint>

#include "server/rtsp/h264_decode_sps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int width = 0, height = 0, fps = 0;
  h264_decode_sps(data, static_cast<unsigned int>(size), width, height, fps);
  return 0;
}
