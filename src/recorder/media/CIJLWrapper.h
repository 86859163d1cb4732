// A JPEG reader and writer with the Intel JPEG Library's property-record interface, over
// libjpeg-turbo's TurboJPEG API. Whole JPEG operations are serialised process-wide: Init
// takes the class lock and Free releases it.
#pragma once

#include "compat/threads/CClassLocker.h"

enum IJLIOTYPE {
  IJL_JFILE_READPARAMS = 0,
  IJL_JBUFF_READPARAMS = 1,
  IJL_JFILE_READWHOLEIMAGE = 2,
  IJL_JBUFF_READWHOLEIMAGE = 3,
  IJL_JFILE_WRITEWHOLEIMAGE = 8,
  IJL_JBUFF_WRITEWHOLEIMAGE = 9,
};

enum IJL_COLOR { IJL_RGB = 1, IJL_BGR = 2, IJL_YCBCR = 3, IJL_G = 4, IJL_OTHER = 255 };

enum IJL_JPGSUBSAMPLING { IJL_NONE = 0, IJL_411 = 1, IJL_422 = 2 };

enum IJLERR { IJL_OK = 0, IJL_INVALID_ENCODER = -1, IJL_ERR = -2 };

struct JPEG_CORE_PROPERTIES {
  // The picture: rows of DIBWidth x DIBChannels bytes plus DIBPadBytes, top row first; for
  // IJL_YCBCR three planes (Y, then Cb, then Cr) of the subsampled sizes.
  unsigned char* DIBBytes = nullptr;
  int DIBWidth = 0;
  int DIBHeight = 0;
  int DIBPadBytes = 0;
  int DIBChannels = 3;
  IJL_COLOR DIBColor = IJL_BGR;
  // The JPEG: a file name or a buffer of JPGSizeBytes bytes.
  const char* JPGFile = nullptr;
  unsigned char* JPGBytes = nullptr;
  int JPGSizeBytes = 0;
  int JPGWidth = 0;
  int JPGHeight = 0;
  int JPGChannels = 3;
  IJL_COLOR JPGColor = IJL_YCBCR;
  IJL_JPGSUBSAMPLING JPGSubsampling = IJL_411;
  int jquality = 75;
};

class CIJLWrapper {
 public:
  // Takes the class lock (held until Free) and creates the TurboJPEG handles.
  static int Init(JPEG_CORE_PROPERTIES* props);
  // Destroys the handles and releases the lock taken by this thread's Init.
  static int Free(JPEG_CORE_PROPERTIES* props);
  // Reads the JPEG's parameters (JPGWidth, JPGHeight, JPGChannels) or its whole image into
  // DIBBytes as RGB or BGR.
  static int Read(JPEG_CORE_PROPERTIES* props, IJLIOTYPE iotype);
  // Writes the whole image to JPGFile or into JPGBytes (JPGSizeBytes becomes the length).
  static int Write(JPEG_CORE_PROPERTIES* props, IJLIOTYPE iotype);

 private:
  static void* c_hCompress;
  static void* c_hDecompress;
  static CClassLocker c_oLock;
};
