// The recorder's JPEG encoder library: a planar 4:2:0 picture (luma, then Cb at w*h and Cr
// at w*h*5/4) in, a 40-byte BITMAPINFOHEADER followed by a JPEG file out.
#pragma once

#include "compat/system/BITMAPINFOHEADER.h"

enum eFrameType : int;

class CJPEG_Encoder {
 public:
  CJPEG_Encoder();
  virtual ~CJPEG_Encoder();
  CJPEG_Encoder(const CJPEG_Encoder&) = delete;
  CJPEG_Encoder& operator=(const CJPEG_Encoder&) = delete;

  // Encodes the picture that header describes (biWidth x biHeight, even sizes) at quality
  // 1..100 (clamped). Returns the output length, 40 + the JPEG file's length, or 0 on
  // failure. output is set to the encoder's own buffer: header (biCompression "JPEG",
  // biSizeImage the JPEG length), then the file; valid until the next Encode. The frame
  // type is not used.
  virtual long Encode(tagBITMAPINFOHEADER* header, unsigned char* picture, unsigned char*& output, long quality,
                      eFrameType type);

 private:
  void* m_handle;
  // The header and the JPEG file of the last picture (malloc, never shrunk).
  unsigned char* m_pOutput = nullptr;
  unsigned long m_nOutputCapacity = 0;
};
