// The recorder's decoder library: turns one coded frame, as the live port and the recording
// files carry it (a 40-byte BITMAPINFOHEADER whose FourCC names the codec, then the coded
// bytes), or such frames back to back (a recorded frame after the frames of its group), into
// a picture. H.264 ("264", "HIK", "IPP"), H.265 ("265", "263") and motion JPEG ("MJP", "JPE",
// or data that is a JPEG file) are understood.
//
// A picture returned by GetFrame or GetFrameNoDewarp, and its header, stay owned by the
// decoder and valid until its next call. One decoder serves one thread.
#pragma once

#include <memory>

#include "compat/system/BITMAPINFOHEADER.h"

enum eFrameFormat : int {
  eFrameFormatRGB = 1,     // 24-bit BI_RGB bitmap, rows bottom-up, B G R bytes
  eFrameFormatYUV420 = 2,  // planar 4:2:0: luma w*h, then Cb and Cr at w*h and w*h*5/4
};

class CDecoder {
 public:
  CDecoder();
  virtual ~CDecoder();
  CDecoder(const CDecoder&) = delete;
  CDecoder& operator=(const CDecoder&) = delete;

  // Decodes one frame (header and coded bytes, length in all); non-zero when a picture came
  // out. The last two arguments are not used (null, 0).
  virtual int Decode(unsigned char* data, long length, unsigned char* unused, long unusedLength);
  // The last picture in format 2 (planar 4:2:0, even width and height); null for another
  // format or when there is none. header then describes it (biSizeImage = w*h*3/2).
  virtual unsigned char* GetFrame(tagBITMAPINFOHEADER*& header, eFrameFormat format);
  // The last picture as an RGB bitmap (format 1); null otherwise.
  virtual unsigned char* GetFrameNoDewarp(tagBITMAPINFOHEADER*& header, eFrameFormat format);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};
