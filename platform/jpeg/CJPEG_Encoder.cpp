#include "CJPEG_Encoder.h"

#include <turbojpeg.h>

#include <cstring>

CJPEG_Encoder::CJPEG_Encoder() : m_handle(tjInitCompress()) {}

CJPEG_Encoder::~CJPEG_Encoder() {
  if (m_handle) tjDestroy(m_handle);
}

long CJPEG_Encoder::Encode(tagBITMAPINFOHEADER* header, unsigned char* picture, unsigned char*& output, long quality,
                           eFrameType) {
  output = nullptr;
  if (!m_handle || !header || !picture) return 0;
  const int w = header->biWidth, h = header->biHeight;
  if (w < 2 || h < 2 || (w & 1) || (h & 1)) return 0;
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  const unsigned char* planes[3] = {picture, picture + (size_t)w * h, picture + (size_t)w * h * 5 / 4};
  const int strides[3] = {w, w / 2, w / 2};
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompressFromYUVPlanes(m_handle, planes, w, strides, h, TJSAMP_420, &jpeg, &size, (int)quality,
                              TJFLAG_FASTDCT) != 0) {
    if (jpeg) tjFree(jpeg);
    return 0;
  }
  tagBITMAPINFOHEADER out = *header;
  out.biSize = 40;
  out.biBitCount = 24;
  memcpy(&out.biCompression, "JPEG", 4);
  out.biSizeImage = (DWORD)size;
  m_output.resize(40 + size);
  memcpy(m_output.data(), &out, 40);
  memcpy(m_output.data() + 40, jpeg, size);
  tjFree(jpeg);
  output = m_output.data();
  return (long)m_output.size();
}
