/*
 * Encodes and decodes JPEG through shared TurboJPEG handles, translating the property record's
 * fields and codes into TurboJPEG calls. A caller brackets its work with Init and Free. Init
 * creates both handles and leaves the class mutex locked; Free destroys them and unlocks it.
 * Between the two, Read and Write give IJL_INVALID_ENCODER when the handle they need is null. Read
 * takes its JPEG from a file or a buffer and fills the size fields, and DIBBytes as well for
 * whole-image reads. Write compresses DIBBytes into a buffer allocated by TurboJPEG and copies it
 * to the file or to the caller's buffer.
 */
#include "recorder/media/CIJLWrapper.h"

#include <turbojpeg.h>

#include <cstdio>
#include <vector>

#include "compat/threads/CAutoLock.h"
#include "compat/system/Logger.h"

// Shared by every thread; both handles are null before the first Init and after each Free, and
// they are created and destroyed while c_oLock's mutex is held.
void* CIJLWrapper::c_hCompress = nullptr;
void* CIJLWrapper::c_hDecompress = nullptr;
CClassLocker CIJLWrapper::c_oLock;

namespace {

// Init calls of this thread whose lock Free has still to release.
thread_local int t_nHeld = 0;

// The whole file, or an empty vector (logged) when it cannot be had.
std::vector<unsigned char> LoadFile(const char* name) {
  std::vector<unsigned char> data;
  // A null name is logged with an empty string in its place rather than passed to the format.
  FILE* f = name ? fopen(name, "rb") : nullptr;
  if (!f) {
    ORVEX_LOG_E("Could not open %s", name ? name : "");
    return data;
  }
  long size = -1;
  // The size comes from seeking to the end; a failed seek or ftell leaves -1, which is reported as
  // an empty file just like a zero-length one.
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size <= 0) {
    ORVEX_LOG_E("empty file %s", name);
  } else {
    try {
      // An allocation failure is caught and leaves data empty, so the read below is skipped and
      // the empty vector reports the failure.
      data.resize(static_cast<size_t>(size));
    } catch (...) {
      ORVEX_LOG_E("no memo for %s", name);
    }
    // Measuring left the position at the end, so it must be rewound before reading; a short read
    // clears the data so callers never see part of a file.
    if (!data.empty() && (fseek(f, 0, SEEK_SET) != 0 || fread(data.data(), 1, data.size(), f) != data.size())) {
      ORVEX_LOG_E("read error for %s", name);
      data.clear();
    }
  }
  fclose(f);
  return data;
}

// Any value other than IJL_RGB maps to BGR; both callers check for RGB or BGR before calling.
int PixelFormat(IJL_COLOR color) { return color == IJL_RGB ? TJPF_RGB : TJPF_BGR; }

}  // namespace

int CIJLWrapper::Init(JPEG_CORE_PROPERTIES*) {
  // On success the mutex stays locked after return and is released only by this thread's Free,
  // which serialises whole Init-Free sessions across threads.
  pthread_mutex_lock(&c_oLock.mutex);
  if (!c_hCompress) c_hCompress = tjInitCompress();
  if (!c_hDecompress) c_hDecompress = tjInitDecompress();
  // If either handle failed, both are destroyed and cleared so the next Init starts from nothing,
  // and the mutex is released because no Free will follow.
  if (!c_hCompress || !c_hDecompress) {
    ORVEX_LOG_E("JPEG Error: %s", tjGetErrorStr2(nullptr));
    if (c_hCompress) tjDestroy(c_hCompress);
    if (c_hDecompress) tjDestroy(c_hDecompress);
    c_hCompress = c_hDecompress = nullptr;
    pthread_mutex_unlock(&c_oLock.mutex);
    return IJL_ERR;
  }
  ++t_nHeld;
  return IJL_OK;
}

int CIJLWrapper::Free(JPEG_CORE_PROPERTIES*) {
  // Only a thread that holds an Init may let the lock go.
  if (t_nHeld == 0) return IJL_OK;
  // The handles are destroyed on each Free, so every Init recreates them.
  if (c_hCompress) tjDestroy(c_hCompress);
  if (c_hDecompress) tjDestroy(c_hDecompress);
  c_hCompress = c_hDecompress = nullptr;
  --t_nHeld;
  pthread_mutex_unlock(&c_oLock.mutex);
  return IJL_OK;
}

int CIJLWrapper::Read(JPEG_CORE_PROPERTIES* props, IJLIOTYPE iotype) {
  CAutoLock lock(c_oLock, 1);
  if (!props || !c_hDecompress) return IJL_INVALID_ENCODER;
  // Parameter reads stop after the header, while whole-image reads also decode; a buffer source
  // uses JPGBytes, and a non-positive JPGSizeBytes counts as empty, which fails below.
  const bool fromFile = iotype == IJL_JFILE_READPARAMS || iotype == IJL_JFILE_READWHOLEIMAGE;
  const bool whole = iotype == IJL_JFILE_READWHOLEIMAGE || iotype == IJL_JBUFF_READWHOLEIMAGE;
  if (!fromFile && iotype != IJL_JBUFF_READPARAMS && !whole) return IJL_ERR;
  std::vector<unsigned char> file;
  const unsigned char* jpeg = props->JPGBytes;
  unsigned long length = props->JPGSizeBytes > 0 ? static_cast<unsigned long>(props->JPGSizeBytes) : 0;
  if (fromFile) {
    file = LoadFile(props->JPGFile);
    if (file.empty()) return IJL_ERR;
    jpeg = file.data();
    length = file.size();
  }
  if (!jpeg || length == 0) return IJL_ERR;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(c_hDecompress, jpeg, length, &width, &height, &subsampling, &colorspace) != 0) {
    ORVEX_LOG_E("Fail to decompress header: %s", tjGetErrorStr2(c_hDecompress));
    return IJL_ERR;
  }
  props->JPGWidth = width;
  props->JPGHeight = height;
  // Grayscale JPEGs report one channel; every other colour space reports three.
  props->JPGChannels = colorspace == TJCS_GRAY ? 1 : 3;
  if (!whole) return IJL_OK;
  if (props->DIBColor != IJL_RGB && props->DIBColor != IJL_BGR) {
    ORVEX_LOG_E("Only formats IJL_RGB and IJL_BGR are suported");
    return IJL_ERR;
  }
  // The caller's buffer must already match the JPEG exactly: for a 640x480 image, DIBWidth 640,
  // DIBHeight 480 and three channels, or the read fails.
  if (!props->DIBBytes || props->DIBWidth != width || props->DIBHeight != height || props->DIBChannels != 3) {
    ORVEX_ASSERT_IGNORED();
    return IJL_ERR;
  }
  // Row stride in bytes; for width 100 and DIBPadBytes 2 each row takes 302 bytes, of which the
  // last 2 are skipped.
  const int pitch = width * 3 + props->DIBPadBytes;
  if (tjDecompress2(c_hDecompress, jpeg, length, props->DIBBytes, width, pitch, height,
                    PixelFormat(props->DIBColor), TJFLAG_FASTDCT) != 0) {
    ORVEX_LOG_E("Fail to decompress: %s", tjGetErrorStr2(c_hDecompress));
    return IJL_ERR;
  }
  return IJL_OK;
}

int CIJLWrapper::Write(JPEG_CORE_PROPERTIES* props, IJLIOTYPE iotype) {
  CAutoLock lock(c_oLock, 1);
  if (!props || !c_hCompress) return IJL_INVALID_ENCODER;
  if (iotype != IJL_JFILE_WRITEWHOLEIMAGE && iotype != IJL_JBUFF_WRITEWHOLEIMAGE) {
    ORVEX_LOG_E("iotype must be IJL_JFILE_WRITEWHOLEIMAGE");
    return IJL_ERR;
  }
  int subsampling;
  // IJL_411 is encoded as 4:2:0 subsampling.
  switch (props->JPGSubsampling) {
    case IJL_NONE:
      subsampling = TJSAMP_444;
      break;
    case IJL_411:
      subsampling = TJSAMP_420;
      break;
    case IJL_422:
      subsampling = TJSAMP_422;
      break;
    default:
      ORVEX_LOG_E("Only subsamples IJL_NONE, IJL_411 and IJL_422 are suported");
      return IJL_ERR;
  }
  const int width = props->DIBWidth, height = props->DIBHeight;
  if (!props->DIBBytes || width <= 0 || height <= 0) return IJL_ERR;
  unsigned char* out = nullptr;
  unsigned long length = 0;
  int rc;
  if (props->DIBColor == IJL_YCBCR) {
    const unsigned char* planes[3];
    planes[0] = props->DIBBytes;
    // YCbCr input is three contiguous planes whose sizes follow the subsampling: at 4:2:0 and
    // 100x100 the Y plane holds 10000 bytes, Cb starts at 10000 with 50x50 = 2500 bytes, and Cr
    // starts at 12500.
    planes[1] = planes[0] + static_cast<size_t>(tjPlaneWidth(0, width, subsampling)) * tjPlaneHeight(0, height, subsampling);
    planes[2] = planes[1] + static_cast<size_t>(tjPlaneWidth(1, width, subsampling)) * tjPlaneHeight(1, height, subsampling);
    // A null strides array means each plane's rows are packed at that plane's width.
    rc = tjCompressFromYUVPlanes(c_hCompress, planes, width, nullptr, height, subsampling, &out, &length,
                                 props->jquality, 0);
  } else if (props->DIBColor == IJL_RGB || props->DIBColor == IJL_BGR) {
    const int pitch = width * 3 + props->DIBPadBytes;
    rc = tjCompress2(c_hCompress, props->DIBBytes, width, pitch, height, PixelFormat(props->DIBColor), &out, &length,
                     subsampling, props->jquality, 0);
  } else {
    ORVEX_LOG_E("Only formats IJL_RGB and IJL_BGR are suported");
    return IJL_ERR;
  }
  // TurboJPEG allocates out itself, so it is freed on the error path as well as after the copy.
  if (rc != 0) {
    ORVEX_LOG_E("JPEG Error: %s", tjGetErrorStr2(c_hCompress));
    tjFree(out);
    return IJL_ERR;
  }
  int result = IJL_OK;
  if (iotype == IJL_JBUFF_WRITEWHOLEIMAGE) {
    // JPGSizeBytes is the buffer's capacity on entry and the JPEG length on success; a buffer that
    // is too small leaves it unchanged and fails.
    if (!props->JPGBytes || length > static_cast<unsigned long>(props->JPGSizeBytes > 0 ? props->JPGSizeBytes : 0)) {
      ORVEX_LOG_E("JPEG Error: not enough space for %d bytes, client buffer size %d", static_cast<int>(length),
                  props->JPGSizeBytes);
      result = IJL_ERR;
    } else {
      std::copy(out, out + length, props->JPGBytes);
      props->JPGSizeBytes = static_cast<int>(length);
    }
  } else {
    FILE* f = props->JPGFile ? fopen(props->JPGFile, "wb") : nullptr;
    if (!f || fwrite(out, 1, length, f) != length) result = IJL_ERR;
    // A failing fclose also counts as an error, since buffered bytes may not have reached the
    // file.
    if (f && fclose(f) != 0) result = IJL_ERR;
    if (result != IJL_OK) ORVEX_LOG_E("JPEG Error: %s", props->JPGFile ? props->JPGFile : "no file");
  }
  tjFree(out);
  // These are set whether or not storing the output succeeded.
  props->JPGWidth = width;
  props->JPGHeight = height;
  return result;
}
