// Decoded pictures as bitmaps and JPEG files: a picture with its header in one heap block,
// the 32- and 16-bit to 24-bit conversions, BMP files and the JPEG export over CIJLWrapper.
// Caption text is not drawn into pictures on this platform.
#pragma once

#include "compat/system/BITMAPINFOHEADER.h"
#include "compat/strings/CString.h"

// The caption fields of an export; FormatBmpText joins them.
struct _EXPORTTEXT {
  CString sCamera;
  CString sSite;
  CString sTime;
  CString sTitle;
};

// With flag, x and y all 0: a heap block (HeapAlloc; the caller frees it) of a 40-byte
// header (the source's width, height, bit count and image size; planes 1, compression 0)
// followed by the biSizeImage pixel bytes, stored in *out; 1, or 0 when the picture is not
// plain RGB ("Only RGB is supported") or memory runs out. Any of those options set: "Not
// Implemented", 0. The remaining arguments select caption drawing, which is not done.
int GetMemBMPWithText(int flag, tagBITMAPINFOHEADER* bih, unsigned char* data, void** out, const char* text, long x,
                      long y, int a, int b, int c, int d, int e, int f, int g);

// 32-bit to 24-bit: the first three of every pixel's four bytes, packed. In place when
// allocate is 0, else into a new heap block of ((w*3 + 3) & ~3) * h bytes. The output, null
// when allocation fails.
unsigned char* DownSample(long w, long h, unsigned char* data, int allocate);

// 16-bit (5-6-5 or 5-5-5) to 24-bit B, G, R, from the last pixel to the first. In place only
// when allocate is 0 and capacity (the bytes the block at data holds) reaches w*h*3;
// otherwise into a new heap block of ((w*3 + 3) & ~3) * h bytes, which the caller frees
// (data stays the caller's). The output, null when allocation fails.
unsigned char* UpSample(long w, long h, unsigned char* data, int is565, int allocate, unsigned long capacity = 0);

// "%s-%s [%s] [%s]" (b, a, d, c) with a and b; "%s [%s] [%s]" (a, d, c) with a; "%s [%s]"
// (d, c) with c; "%s" (d) with d; else "".
CString FormatBmpText(const char* a, const char* b, const char* c, const char* d);
CString FormatBmpText(const _EXPORTTEXT& text);

// A 24-bit bottom-up BMP of the picture (rows of w*3 bytes, padded to a multiple of 4): 1,
// 0 when the file cannot be written.
int WriteDIB(const char* path, tagBITMAPINFOHEADER* bih, unsigned char* data);
// WriteDIB, removing what it left behind on failure; 0 for an empty path.
int ExportBMPWithText(const char* path, tagBITMAPINFOHEADER* bih, unsigned char* data, _EXPORTTEXT* text);
// Not offered on this platform: logged, 0.
int BMPFile2JPEGFile(const char* bmp, const char* jpg, int quality);
// The picture (32-, 24- or 16-bit, top row first) as a JPEG file: 1, or 0.
int SaveDIBAsJPG(const char* path, long w, long h, int bits, int quality, unsigned char* data);
int ExportJPGWithText(const char* path, tagBITMAPINFOHEADER* bih, unsigned char* data, int quality,
                      _EXPORTTEXT* text);

// 3-byte pixels into 32-bit words (top byte 0), rows of the 32-bit picture stride bytes
// apart, and back. A zero size, a null pointer or w*4 > stride is refused (logged).
void ConvertRGBtoARGB(long w, long h, const unsigned char* rgb, unsigned char* argb, long stride);
void ConvertARGBtoRGB(long w, long h, const unsigned char* argb, long stride, unsigned char* rgb);
