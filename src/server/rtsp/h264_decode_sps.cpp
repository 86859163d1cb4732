/*
 * Reads the coded picture size and frame rate out of an H.264 SPS. h264_decode_sps copies the unit
 * without its emulation-prevention bytes, then walks the fields in order with u, Ue and Se, which
 * share one bit position and read zeros past the end; a cut-short unit shows as that position
 * lying beyond the data, which is checked before width and height are written.
 */
#include "server/rtsp/h264_decode_sps.h"

#include <vector>

namespace {

// Most significant bit first: position 10 is bit 5 of byte 1. The position advances even past the
// end.
unsigned int Bit(const unsigned char* buf, unsigned int len, unsigned int* start) {
  unsigned int at = *start;
  ++*start;
  if (at / 8 >= len) return 0;
  return (buf[at / 8] >> (7 - at % 8)) & 1;
}

// Exp-Golomb codes longer than this cannot occur in a valid SPS.
constexpr unsigned int kMaxLeadingZeros = 31;

// Reads a scaling list only to pass it. Once the next scale reaches 0 (last 8, delta -8), later
// entries read no bits.
void SkipScalingList(const unsigned char* buf, unsigned int len, unsigned int* start, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    // In 64 bits and kept in 0..255: a damaged delta can be as large as the code allows.
    if (next != 0) next = static_cast<int>(((last + static_cast<long long>(Se(buf, len, start))) % 256 + 256) % 256);
    last = next == 0 ? last : next;
  }
}

}  // namespace

unsigned int u(unsigned int bits, const unsigned char* buf, unsigned int len, unsigned int* start) {
  unsigned int value = 0;
  for (unsigned int i = 0; i < bits; ++i) value = (value << 1) | Bit(buf, len, start);
  return value;
}

// The loop consumes the terminating 1, then that many bits are added: 0 0 1 1 1 gives (4 - 1) + 3
// = 6. More than 31 zeros gives 0.
unsigned int Ue(const unsigned char* buf, unsigned int len, unsigned int* start) {
  unsigned int zeros = 0;
  while (*start < len * 8 && Bit(buf, len, start) == 0 && zeros <= kMaxLeadingZeros) ++zeros;
  if (zeros > kMaxLeadingZeros) return 0;
  return ((1u << zeros) - 1) + u(zeros, buf, len, start);
}

int Se(const unsigned char* buf, unsigned int len, unsigned int* start) {
  unsigned int k = Ue(buf, len, start);
  int magnitude = static_cast<int>((k + 1) / 2);
  return k % 2 ? magnitude : -magnitude;
}

// A null or under-four-byte buffer, a NAL type other than 7, or fields cut short return 0 with the
// outputs untouched.
int h264_decode_sps(const unsigned char* buffer, unsigned int length, int& width, int& height, int& fps) {
  if (!buffer || length < 4) return 0;
  // Without the emulation-prevention bytes (00 00 03 -> 00 00).
  std::vector<unsigned char> rbsp;
  rbsp.reserve(length);
  for (unsigned int i = 0; i < length; ++i) {
    // Both the input and the kept bytes must end in two zeros, so 00 00 03 03 drops only the first
    // 03.
    if (i >= 2 && buffer[i] == 3 && buffer[i - 1] == 0 && buffer[i - 2] == 0 && rbsp.size() >= 2 &&
        rbsp[rbsp.size() - 1] == 0 && rbsp[rbsp.size() - 2] == 0)
      continue;
    rbsp.push_back(buffer[i]);
  }
  const unsigned char* buf = rbsp.data();
  const unsigned int len = static_cast<unsigned int>(rbsp.size());
  unsigned int at = 0;
  u(1, buf, len, &at);  // forbidden_zero_bit
  u(2, buf, len, &at);  // nal_ref_idc
  if (u(5, buf, len, &at) != 7) return 0;
  unsigned int profile = u(8, buf, len, &at);
  u(8, buf, len, &at);  // constraint flags
  u(8, buf, len, &at);  // level_idc
  Ue(buf, len, &at);    // seq_parameter_set_id
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
      profile == 135) {
    unsigned int chroma = Ue(buf, len, &at);
    if (chroma == 3) u(1, buf, len, &at);  // separate_colour_plane_flag
    Ue(buf, len, &at);                     // bit_depth_luma_minus8
    Ue(buf, len, &at);                     // bit_depth_chroma_minus8
    u(1, buf, len, &at);                   // qpprime_y_zero_transform_bypass_flag
    if (u(1, buf, len, &at)) {             // seq_scaling_matrix_present_flag
      // Twelve lists with chroma format 3, else eight; the first six hold 16 entries, the rest 64.
      for (int i = 0; i < (chroma == 3 ? 12 : 8); ++i)
        if (u(1, buf, len, &at)) SkipScalingList(buf, len, &at, i < 6 ? 16 : 64);
    }
  }
  Ue(buf, len, &at);  // log2_max_frame_num_minus4
  unsigned int pocType = Ue(buf, len, &at);
  if (pocType == 0) {
    Ue(buf, len, &at);  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType == 1) {
    u(1, buf, len, &at);  // delta_pic_order_always_zero_flag
    Se(buf, len, &at);    // offset_for_non_ref_pic
    Se(buf, len, &at);    // offset_for_top_to_bottom_field
    unsigned int cycle = Ue(buf, len, &at);
    // Also bounded by the data, so a damaged huge count stops at its end.
    for (unsigned int i = 0; i < cycle && at < len * 8; ++i) Se(buf, len, &at);
  }
  Ue(buf, len, &at);    // max_num_ref_frames
  u(1, buf, len, &at);  // gaps_in_frame_num_value_allowed_flag
  // In 16-pixel macroblocks: coded 79 and 44 give 80 x 16 = 1280 by 45 x 16 = 720.
  unsigned int widthInMbs = Ue(buf, len, &at) + 1;
  unsigned int heightInMapUnits = Ue(buf, len, &at) + 1;
  if (!u(1, buf, len, &at)) u(1, buf, len, &at);  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
  u(1, buf, len, &at);                            // direct_8x8_inference_flag
  if (u(1, buf, len, &at))                        // frame_cropping_flag
    for (int i = 0; i < 4; ++i) Ue(buf, len, &at);
  if (at > len * 8) return 0;  // cut short
  width = static_cast<int>(widthInMbs * 16);
  height = static_cast<int>(heightInMapUnits * 16);
  if (u(1, buf, len, &at)) {  // vui_parameters_present_flag
    if (u(1, buf, len, &at) && u(8, buf, len, &at) == 255) {  // aspect ratio, extended SAR
      u(16, buf, len, &at);
      u(16, buf, len, &at);
    }
    if (u(1, buf, len, &at)) u(1, buf, len, &at);  // overscan
    if (u(1, buf, len, &at)) {                     // video signal type
      u(3, buf, len, &at);
      u(1, buf, len, &at);
      if (u(1, buf, len, &at)) u(24, buf, len, &at);  // colour description
    }
    if (u(1, buf, len, &at)) {  // chroma location
      Ue(buf, len, &at);
      Ue(buf, len, &at);
    }
    if (u(1, buf, len, &at)) {  // timing
      // Example: time_scale 50 over twice num_units_in_tick 1 gives 25 fps.
      unsigned int unitsInTick = u(32, buf, len, &at);
      unsigned int timeScale = u(32, buf, len, &at);
      // Twice the tick in 64 bits: from 2^31 on it would wrap to 0 in 32.
      if (unitsInTick && at <= len * 8) fps = static_cast<int>(timeScale / (2ull * unitsInTick));
    }
  }
  // A VUI cut short still returns 1: width and height stay set, and unread timing reads as absent.
  return 1;
}
