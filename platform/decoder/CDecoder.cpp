/*
 * Decodes one coded frame into a planar 4:2:0 buffer that the decoder owns, and converts that
 * buffer on request into a bottom-up RGB24 bitmap. The frame sits behind a 40-byte header whose
 * compression field picks the FFmpeg decoder. Decode picks the codec with CodecOf and reopens the
 * Impl's context only when the codec changes. It splits the buffer into back-to-back
 * header-prefixed units when they tile it exactly, and sends each unit as a packet. ToYUV420
 * copies each received picture, with its header, into Impl's yuv. GetFrame hands that out and
 * GetFrameNoDewarp converts it into Impl's rgb, so both read what the last Decode left and give
 * null unless that Decode returned non-zero.
 */
#include "CDecoder.h"

#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}
#include <libyuv.h>

namespace {

// Only the first three bytes of the FourCC at header offset 16 are compared; a buffer shorter than
// the 40-byte header gives no codec. When the FourCC is unknown, the bytes FF D8 that begin a JPEG
// file, right after the header, still select MJPEG.
AVCodecID CodecOf(const unsigned char* data, long length) {
  if (length < 40) return AV_CODEC_ID_NONE;
  char cc[4];
  memcpy(cc, data + 16, 4);  // biCompression
  auto is = [&](const char* p) { return memcmp(cc, p, 3) == 0; };
  if (is("264") || is("HIK") || is("IPP")) return AV_CODEC_ID_H264;
  if (is("265") || is("263")) return AV_CODEC_ID_HEVC;
  if (is("MJP") || is("JPE")) return AV_CODEC_ID_MJPEG;
  if (length >= 42 && data[40] == 0xFF && data[41] == 0xD8) return AV_CODEC_ID_MJPEG;
  return AV_CODEC_ID_NONE;
}

}  // namespace

struct CDecoder::Impl {
  AVCodecContext* context = nullptr;
  AVCodecID codec = AV_CODEC_ID_NONE;
  // The packet and frame are allocated together with the Impl; Decode returns 0 before any work if
  // either came back null.
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool havePicture = false;
  std::vector<unsigned char> yuv, rgb;
  tagBITMAPINFOHEADER yuvHeader{}, rgbHeader{};

  ~Impl() {
    avcodec_free_context(&context);
    av_packet_free(&packet);
    av_frame_free(&frame);
  }

  bool Open(AVCodecID id) {
    // An open context is reused while the codec stays the same, so decoder state carries from
    // frame to frame. The codec is cleared before reopening, so a failed open is tried again on
    // the next call instead of matching.
    if (context && codec == id) return true;
    avcodec_free_context(&context);
    codec = AV_CODEC_ID_NONE;
    const AVCodec* c = avcodec_find_decoder(id);
    if (!c) return false;
    context = avcodec_alloc_context3(c);
    if (!context) return false;
    // One picture out for every picture in: no frame threads, no reordering delay.
    context->thread_count = 1;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(context, c, nullptr) < 0) {
      avcodec_free_context(&context);
      return false;
    }
    codec = id;
    return true;
  }

  // The decoded frame as planar 4:2:0 of even size into yuv.
  bool ToYUV420() {
    // Odd sizes are rounded down to even (1921x1081 becomes 1920x1080), dropping the last column
    // and row, so that each chroma plane is exactly w/2 by h/2.
    const int w = frame->width & ~1, h = frame->height & ~1;
    if (w < 2 || h < 2) return false;
    // The buffer holds w*h luma and two quarter-size chroma planes: 1920x1080 gives 2073600 +
    // 2*518400 = 3110400 bytes.
    yuv.resize((size_t)w * h * 3 / 2);
    uint8_t* y = yuv.data();
    uint8_t* u = y + (size_t)w * h;
    uint8_t* v = u + (size_t)w * h / 4;
    const uint8_t* const* p = frame->data;
    const int* s = frame->linesize;
    int r = -1;
    switch (frame->format) {
      case AV_PIX_FMT_YUV420P:
      case AV_PIX_FMT_YUVJ420P:
        r = libyuv::I420Copy(p[0], s[0], p[1], s[1], p[2], s[2], y, w, u, w / 2, v, w / 2, w, h);
        break;
      case AV_PIX_FMT_YUV422P:
      case AV_PIX_FMT_YUVJ422P:
        r = libyuv::I422ToI420(p[0], s[0], p[1], s[1], p[2], s[2], y, w, u, w / 2, v, w / 2, w, h);
        break;
      case AV_PIX_FMT_YUV444P:
      case AV_PIX_FMT_YUVJ444P:
        r = libyuv::I444ToI420(p[0], s[0], p[1], s[1], p[2], s[2], y, w, u, w / 2, v, w / 2, w, h);
        break;
      case AV_PIX_FMT_GRAY8:
        r = libyuv::I400ToI420(p[0], s[0], y, w, u, w / 2, v, w / 2, w, h);
        break;
      // Any other pixel format makes the picture count as not decoded.
      default:
        return false;
    }
    if (r != 0) return false;
    yuvHeader = {};
    yuvHeader.biSize = 40;
    yuvHeader.biWidth = w;
    yuvHeader.biHeight = h;
    yuvHeader.biPlanes = 1;
    yuvHeader.biBitCount = 12;
    memcpy(&yuvHeader.biCompression, "I420", 4);
    yuvHeader.biSizeImage = (DWORD)yuv.size();
    return true;
  }
};

CDecoder::CDecoder() : m_impl(std::make_unique<Impl>()) {}
CDecoder::~CDecoder() = default;

int CDecoder::Decode(unsigned char* data, long length, unsigned char*, long) {
  Impl& d = *m_impl;
  d.havePicture = false;
  if (!data || length <= 40 || !d.packet || !d.frame) return 0;
  if (!d.Open(CodecOf(data, length))) return 0;
  // A recording's frame may come with the frames its group needs, back to back, each under
  // its own header whose biSizeImage is the length of its coded bytes. Anything that does not
  // tile the buffer that way is one frame.
  std::vector<std::pair<long, long>> units;
  // Each candidate unit's length is the 32-bit biSizeImage at offset 20 of its header; a zero
  // length or one running past the buffer stops the scan. Example: a 1040-byte buffer with sizes
  // 460 and 500 gives units (40, 460) and (540, 500), and at ends at 1040.
  long at = 0;
  while (at + 40 <= length) {
    uint32_t n;
    memcpy(&n, data + at + 20, 4);
    if (n == 0 || n > (unsigned long)(length - at - 40)) break;
    units.emplace_back(at + 40, (long)n);
    at += 40 + (long)n;
  }
  // A partial tiling, or a single unit, falls back to one packet of everything after the first
  // header.
  if (at != length || units.size() < 2) units.assign(1, {40L, length - 40});
  bool got = false;
  for (const auto& [offset, n] : units) {
    av_packet_unref(d.packet);
    // A failed packet allocation returns 0 at once, leaving havePicture false even if an earlier
    // unit produced a picture.
    if (av_new_packet(d.packet, (int)n) < 0) return 0;
    memcpy(d.packet->data, data + offset, (size_t)n);
    // A unit the decoder rejects is skipped, and the remaining units are still sent.
    if (avcodec_send_packet(d.context, d.packet) < 0) continue;
    // Keep only the newest picture.
    while (avcodec_receive_frame(d.context, d.frame) == 0) got = d.ToYUV420();
  }
  // got holds the result of the last conversion only, so a final picture in an unsupported format
  // gives 0 even when earlier pictures converted.
  d.havePicture = got;
  return got ? 1 : 0;
}

unsigned char* CDecoder::GetFrame(tagBITMAPINFOHEADER*& header, eFrameFormat format) {
  header = nullptr;
  // Only format 2 is served; the pointer is into Impl's yuv, which the next Decode overwrites or
  // resizes.
  if (format != eFrameFormatYUV420 || !m_impl->havePicture) return nullptr;
  header = &m_impl->yuvHeader;
  return m_impl->yuv.data();
}

unsigned char* CDecoder::GetFrameNoDewarp(tagBITMAPINFOHEADER*& header, eFrameFormat format) {
  header = nullptr;
  Impl& d = *m_impl;
  if (format != eFrameFormatRGB || !d.havePicture) return nullptr;
  // The RGB picture is rebuilt from the stored planes on every call, using the same plane offsets
  // ToYUV420 wrote; the sizes are already even.
  const int w = d.yuvHeader.biWidth, h = d.yuvHeader.biHeight;
  d.rgb.resize((size_t)w * h * 3);
  const uint8_t* y = d.yuv.data();
  const uint8_t* u = y + (size_t)w * h;
  const uint8_t* v = u + (size_t)w * h / 4;
  // A negative height writes the rows bottom-up, as a BI_RGB bitmap stores them.
  if (libyuv::I420ToRGB24(y, w, u, w / 2, v, w / 2, d.rgb.data(), w * 3, w, -h) != 0) return nullptr;
  // The height stays positive, the BI_RGB sign for bottom-up rows; rgb is w*h*3 bytes, 6220800 for
  // 1920x1080.
  d.rgbHeader = {};
  d.rgbHeader.biSize = 40;
  d.rgbHeader.biWidth = w;
  d.rgbHeader.biHeight = h;
  d.rgbHeader.biPlanes = 1;
  d.rgbHeader.biBitCount = 24;
  d.rgbHeader.biCompression = BI_RGB;
  d.rgbHeader.biSizeImage = (DWORD)d.rgb.size();
  header = &d.rgbHeader;
  return d.rgb.data();
}
