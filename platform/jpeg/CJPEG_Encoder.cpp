/*
 * Compresses planar 4:2:0 pictures to JPEG with TurboJPEG and puts a 40-byte copy of the caller's
 * BITMAPINFOHEADER in front of each result. The compress handle lives as long as the object. The
 * output buffer only grows, to fit 40 plus the worst-case JPEG size, and is reused by each Encode.
 */
#include "CJPEG_Encoder.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>

CJPEG_Encoder::CJPEG_Encoder() : m_handle(tjInitCompress()) {}

CJPEG_Encoder::~CJPEG_Encoder() {
  if (m_handle) tjDestroy(m_handle);
  free(m_pOutput);
}

long CJPEG_Encoder::Encode(tagBITMAPINFOHEADER* header, unsigned char* picture, unsigned char*& output, long quality,
                           eFrameType) {
  output = nullptr;
  if (!m_handle || !header || !picture) return 0;
  const int w = header->biWidth, h = header->biHeight;
  // The chroma planes are half size in both directions, so odd sizes are refused. For 640x480, Cb
  // starts at 307200 and Cr at 384000, each 320 bytes wide.
  if (w < 2 || h < 2 || (w & 1) || (h & 1)) return 0;
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  const unsigned char* planes[3] = {picture, picture + (size_t)w * h, picture + (size_t)w * h * 5 / 4};
  const int strides[3] = {w, w / 2, w / 2};
  // Compressed straight behind the header into a buffer of the largest size the picture can
  // take, kept from picture to picture.
  const unsigned long bound = tjBufSize(w, h, TJSAMP_420);
  // Refuses TurboJPEG's error value and any size whose 40-byte prefix would not fit in 32 bits,
  // since biSizeImage is a DWORD.
  if (bound == static_cast<unsigned long>(-1) || bound > 0xFFFFFFFFul - 40) return 0;
  if (m_nOutputCapacity < 40 + bound) {
    free(m_pOutput);
    m_pOutput = static_cast<unsigned char*>(malloc(40 + bound));
    m_nOutputCapacity = m_pOutput ? 40 + bound : 0;
    if (!m_pOutput) return 0;
  }
  unsigned char* jpeg = m_pOutput + 40;
  unsigned long size = bound;
  // NOREALLOC makes TurboJPEG write into the given buffer. A moved pointer or a size above the
  // bound is treated as failure.
  if (tjCompressFromYUVPlanes(m_handle, planes, w, strides, h, TJSAMP_420, &jpeg, &size, (int)quality,
                              TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0 ||
      jpeg != m_pOutput + 40 || size > bound)
    return 0;
  tagBITMAPINFOHEADER out = *header;
  out.biSize = 40;
  out.biBitCount = 24;
  memcpy(&out.biCompression, "JPEG", 4);
  out.biSizeImage = (DWORD)size;
  memcpy(m_pOutput, &out, 40);
  output = m_pOutput;
  return (long)(40 + size);
}
