/*
 * Turns raw bitmap pixels into BMP and JPEG files and converts between pixel layouts. Pictures are
 * copied into process-heap blocks from NewBlock, which callers release with HeapFree.
 * ExportJPGWithText copies the picture into such a block through GetMemBMPWithText. SaveDIBAsJPG
 * then reduces 32-bit pixels or widens 16-bit ones to packed 24-bit pixels, encodes them in memory
 * through CIJLWrapper and writes the result through CVFSFile. WriteDIB builds a whole BMP file in
 * memory before writing it in one call.
 */
#include "recorder/media/ExportBMPL.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "compat/files/CVFSFile.h"
#include "compat/system/Heap.h"
#include "compat/system/Logger.h"
#include "compat/files/VFSFunctions.h"
#include "recorder/media/CIJLWrapper.h"

namespace {

// Bytes in a 24-bit BMP row, rounded up to a multiple of four: width 5 gives 15 + 3 = 18, masked
// down to 16.
unsigned long long RowBytes24(long w) { return (static_cast<unsigned long long>(w) * 3 + 3) & ~3ull; }

// Both sides must be positive and give at most 2^28 pixels, which keeps six bytes per pixel within
// 32 bits.
bool ValidSize(long w, long h) { return w > 0 && h > 0 && static_cast<unsigned long long>(w) * h <= (1ull << 28); }

unsigned char* NewBlock(unsigned long long n) {
  // Zero bytes and anything above 0xFFFFFFFF bytes give null; blocks are released with HeapFree.
  if (n == 0 || n > 0xFFFFFFFFull) return nullptr;
  return static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(n)));
}

// Appends the value's bytes in memory order.
template <class T>
void Put(std::vector<unsigned char>& out, T v) {
  const auto* p = reinterpret_cast<const unsigned char*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

}  // namespace

int GetMemBMPWithText(int flag, tagBITMAPINFOHEADER* bih, unsigned char* data, void** out, const char*, long x, long y,
                      int, int, int, int, int, int, int) {
  // Only flag 0 at origin 0 is handled; other requests are logged and give 0.
  if (flag != 0 || x != 0 || y != 0) {
    ORVEX_NOT_IMPLEMENTED();
    return 0;
  }
  if (!bih || !data || !out) return 0;
  if (bih->biCompression != BI_RGB) {
    ORVEX_LOG_E("Only RGB is supported");
    return 0;
  }
  // One block holds a 40-byte header followed by biSizeImage bytes of pixels, so callers find the
  // picture 40 bytes past the pointer stored in out.
  auto* block = NewBlock(40ull + bih->biSizeImage);
  if (!block) return 0;
  tagBITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biWidth = bih->biWidth;
  header.biHeight = bih->biHeight;
  header.biPlanes = 1;
  header.biBitCount = bih->biBitCount;
  header.biCompression = BI_RGB;
  header.biSizeImage = bih->biSizeImage;
  std::memcpy(block, &header, 40);
  std::memcpy(block + 40, data, bih->biSizeImage);
  *out = block;
  return 1;
}

unsigned char* DownSample(long w, long h, unsigned char* data, int allocate) {
  if (!data || !ValidSize(w, h)) return nullptr;
  // Without allocate, the reduced pixels are written over data itself.
  unsigned char* out = allocate ? NewBlock(RowBytes24(w) * h) : data;
  if (!out) return nullptr;
  const unsigned long long pixels = static_cast<unsigned long long>(w) * h;
  // Forward: a pixel's output never lies beyond its input, so in place is safe.
  for (unsigned long long i = 0; i < pixels; ++i) std::memmove(out + i * 3, data + i * 4, 3);
  return out;
}

unsigned char* UpSample(long w, long h, unsigned char* data, int is565, int allocate, unsigned long capacity) {
  if (!data || !ValidSize(w, h)) return nullptr;
  const unsigned long long pixels = static_cast<unsigned long long>(w) * h;
  // In place needs room for the wider output: a 16-bit picture's own block never has it.
  const bool inPlace = !allocate && capacity >= pixels * 3;
  unsigned char* out = inPlace ? data : NewBlock(RowBytes24(w) * h);
  if (!out) return nullptr;
  // Runs from the last pixel down, so that in place each 3-byte output at i*3 lands beyond the
  // inputs of pixels not yet read, which all lie below 2*i.
  for (unsigned long long i = pixels; i-- > 0;) {
    const unsigned p = data[i * 2] | data[i * 2 + 1] << 8;
    unsigned char b, g, r;
    // Little-endian 16-bit pixels with blue in the low five bits; 565 has six green bits and 555
    // five, and each channel is shifted up to eight bits, so 0xFFFF in 565 gives 248, 252, 248.
    if (is565) {
      b = static_cast<unsigned char>((p & 31) << 3);
      g = static_cast<unsigned char>(((p >> 5) & 63) << 2);
      r = static_cast<unsigned char>(((p >> 11) & 31) << 3);
    } else {
      b = static_cast<unsigned char>((p & 31) << 3);
      g = static_cast<unsigned char>(((p >> 5) & 31) << 3);
      r = static_cast<unsigned char>(((p >> 10) & 31) << 3);
    }
    out[i * 3] = b;
    out[i * 3 + 1] = g;
    out[i * 3 + 2] = r;
  }
  return out;
}

CString FormatBmpText(const char* a, const char* b, const char* c, const char* d) {
  // A null or empty string counts as unset; nulls print as empty.
  auto set = [](const char* s) { return s && *s; };
  const char* ca = a ? a : "";
  const char* cb = b ? b : "";
  const char* cc = c ? c : "";
  const char* cd = d ? d : "";
  CString text;
  // a, b, c and d are camera, site, time and title, giving site-camera [title] [time] when both
  // names are set: "Cam1", "Lobby", "12:00" and "Door" give "Lobby-Cam1 [Door] [12:00]"; with
  // nothing set the text stays empty.
  if (set(a) && set(b)) {
    text.Format("%s-%s [%s] [%s]", cb, ca, cd, cc);
  } else if (set(a)) {
    text.Format("%s [%s] [%s]", ca, cd, cc);
  } else if (set(c)) {
    text.Format("%s [%s]", cd, cc);
  } else if (set(d)) {
    text.Format("%s", cd);
  }
  return text;
}

CString FormatBmpText(const _EXPORTTEXT& t) { return FormatBmpText(t.sCamera, t.sSite, t.sTime, t.sTitle); }

int WriteDIB(const char* path, tagBITMAPINFOHEADER* bih, unsigned char* data) {
  if (!path || !bih || !data) return 0;
  // A negative height is taken by its magnitude, and the file is always written with a positive
  // height.
  const long w = bih->biWidth, h = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  if (!ValidSize(w, h)) return 0;
  const unsigned long long row = RowBytes24(w), image = row * h;
  // The BMP size field is 32 bits, so the 54 header bytes plus the pixels must fit in it.
  if (image + 54 > 0xFFFFFFFFull) return 0;
  std::vector<unsigned char> file;
  file.reserve(static_cast<size_t>(image + 54));
  // The 14-byte file header: signature, total size, a reserved zero and the offset 54 of the
  // pixels, which follow the 40-byte info header.
  file.push_back('B');
  file.push_back('M');
  Put<uint32_t>(file, static_cast<uint32_t>(54 + image));
  Put<uint32_t>(file, 0);
  Put<uint32_t>(file, 54);
  tagBITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biWidth = w;
  header.biHeight = h;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(image);
  Put(file, header);
  // Source rows are packed at w x 3 bytes, and each gets zero padding up to the four-byte row:
  // width 5 copies 15 bytes and adds 1.
  for (long y = 0; y < h; ++y) {
    const unsigned char* src = data + static_cast<unsigned long long>(y) * w * 3;
    file.insert(file.end(), src, src + w * 3);
    file.insert(file.end(), static_cast<size_t>(row - w * 3), 0);
  }
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  const bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
  // A failed close fails the write too, as buffered bytes may not have been stored.
  return fclose(f) == 0 && ok ? 1 : 0;
}

int ExportBMPWithText(const char* path, tagBITMAPINFOHEADER* bih, unsigned char* data, _EXPORTTEXT*) {
  if (!path || !*path) return 0;
  if (WriteDIB(path, bih, data)) return 1;
  // A failed write leaves no partial file behind.
  VFSDeleteFile(path);
  return 0;
}

int BMPFile2JPEGFile(const char*, const char*, int) {
  ORVEX_ASSERT_IGNORED();
  return 0;
}

int SaveDIBAsJPG(const char* path, long w, long h, int bits, int quality, unsigned char* data) {
  if (!path || !data || !ValidSize(w, h)) return 0;
  const unsigned long long pixels = static_cast<unsigned long long>(w) * h;
  unsigned char* picture = nullptr;
  // Each converting branch makes a packed 24-bit copy in a new heap block, so data is not changed
  // and picture is freed below in every case.
  if (bits == 32) {
    picture = DownSample(w, h, data, 1);
  } else if (bits == 16) {
    picture = UpSample(w, h, data, 0, 1);
  } else if (bits == 24) {
    picture = NewBlock(pixels * 3);
    if (picture) std::memcpy(picture, data, pixels * 3);
  } else {
    ORVEX_ASSERT_IGNORED();
    return 0;
  }
  if (!picture) return 0;
  // The worst case of a JPEG at the finest quality stays below this.
  std::vector<unsigned char> jpeg(static_cast<size_t>(pixels * 6 + 4096));
  JPEG_CORE_PROPERTIES props;
  props.DIBBytes = picture;
  props.DIBWidth = static_cast<int>(w);
  props.DIBHeight = static_cast<int>(h);
  props.DIBColor = IJL_BGR;
  props.JPGBytes = jpeg.data();
  props.JPGSizeBytes = static_cast<int>(jpeg.size());
  props.jquality = quality;
  int ok = 0;
  // Free runs only after a successful Init, since a failed Init releases the lock itself.
  if (CIJLWrapper::Init(&props) == IJL_OK) {
    ok = CIJLWrapper::Write(&props, IJL_JBUFF_WRITEWHOLEIMAGE) == IJL_OK;
    CIJLWrapper::Free(&props);
  }
  HeapFree(GetProcessHeap(), 0, picture);
  if (!ok) return 0;
  CVFSFile file;
  if (!file.Open(path, CVFSFile::modeWrite | CVFSFile::modeCreate)) return 0;
  try {
    // JPGSizeBytes now holds the JPEG length written by CIJLWrapper::Write.
    file.Write(jpeg.data(), static_cast<unsigned>(props.JPGSizeBytes));
    file.Close();
  } catch (CFileException* e) {
    ORVEX_ASSERT_IGNORED();
    // The handler deletes the caught exception object before returning.
    delete e;
    return 0;
  }
  return 1;
}

int ExportJPGWithText(const char* path, tagBITMAPINFOHEADER* bih, unsigned char* data, int quality,
                      _EXPORTTEXT* text) {
  if (!bih) return 0;
  const CString caption = text ? FormatBmpText(*text) : CString();
  void* block = nullptr;
  if (!GetMemBMPWithText(0, bih, data, &block, caption, 0, 0, 0, 1, 0, 0, 0, 0, 4)) return 0;
  auto* header = static_cast<tagBITMAPINFOHEADER*>(block);
  // The copied header's width, height and bit depth decide how SaveDIBAsJPG converts the pixels
  // that start 40 bytes into the block.
  const long h = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  const int ok =
      SaveDIBAsJPG(path, header->biWidth, h, header->biBitCount, quality, static_cast<unsigned char*>(block) + 40);
  HeapFree(GetProcessHeap(), 0, block);
  return ok;
}

void ConvertRGBtoARGB(long w, long h, const unsigned char* rgb, unsigned char* argb, long stride) {
  // Output rows may be wider than w x 4 bytes but never narrower; the source is packed at w x 3.
  if (w <= 0 || h <= 0 || !rgb || !argb || w * 4 > stride) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x) {
      const unsigned char* s = rgb + (static_cast<unsigned long long>(y) * w + x) * 3;
      unsigned char* d = argb + static_cast<unsigned long long>(y) * stride + x * 4;
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      // The fourth byte of each output pixel is set to zero, and the first three keep the source
      // order.
      d[3] = 0;
    }
}

void ConvertARGBtoRGB(long w, long h, const unsigned char* argb, long stride, unsigned char* rgb) {
  // The same stride rule as ConvertRGBtoARGB applies; the fourth byte of each source pixel is
  // dropped.
  if (w <= 0 || h <= 0 || !rgb || !argb || w * 4 > stride) {
    ORVEX_ASSERT_IGNORED();
    return;
  }
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x) {
      const unsigned char* s = argb + static_cast<unsigned long long>(y) * stride + x * 4;
      unsigned char* d = rgb + (static_cast<unsigned long long>(y) * w + x) * 3;
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
}
