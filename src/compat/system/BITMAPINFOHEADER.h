// The 40-byte Win32 bitmap header that describes every picture and coded frame.
#pragma once

#include "compat/system/Win32Types.h"

struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
typedef tagBITMAPINFOHEADER BITMAPINFOHEADER;
typedef tagBITMAPINFOHEADER* LPBITMAPINFOHEADER;
typedef tagBITMAPINFOHEADER* PBITMAPINFOHEADER;

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

#ifndef BI_RGB
#define BI_RGB 0L
#endif
