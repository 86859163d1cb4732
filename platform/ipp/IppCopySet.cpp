/*
 * Byte-run and 8-bit image helpers that copy, fill, and mirror in place. Each returns
 * ippStsNullPtrErr or ippStsSizeErr before touching memory. Image rows are found at base +
 * row*step, and only width bytes of each row are touched.
 */
#include "IppCopySet.h"

#include <algorithm>
#include <cstring>

IppStatus ippsCopy_8u(const Ipp8u* pSrc, Ipp8u* pDst, int len) {
  if (!pSrc || !pDst) return ippStsNullPtrErr;
  if (len < 1) return ippStsSizeErr;
  // memmove, so an overlapping source and destination still copy correctly.
  memmove(pDst, pSrc, (size_t)len);
  return ippStsNoErr;
}

IppStatus ippsSet_8u(Ipp8u value, Ipp8u* pDst, int len) {
  if (!pDst) return ippStsNullPtrErr;
  if (len < 1) return ippStsSizeErr;
  memset(pDst, value, (size_t)len);
  return ippStsNoErr;
}

IppStatus ippiCopy_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roi) {
  if (!pSrc || !pDst) return ippStsNullPtrErr;
  if (roi.width < 1 || roi.height < 1) return ippStsSizeErr;
  for (int r = 0; r < roi.height; ++r) memmove(pDst + (long)r * dstStep, pSrc + (long)r * srcStep, (size_t)roi.width);
  return ippStsNoErr;
}

IppStatus ippiSet_8u_C1R(Ipp8u value, Ipp8u* pDst, int dstStep, IppiSize roi) {
  if (!pDst) return ippStsNullPtrErr;
  if (roi.width < 1 || roi.height < 1) return ippStsSizeErr;
  for (int r = 0; r < roi.height; ++r) memset(pDst + (long)r * dstStep, value, (size_t)roi.width);
  return ippStsNoErr;
}

namespace {

// Horizontal flipping swaps row r with row height-1-r until they meet, so the middle row of an odd
// height stays put. Vertical flipping swaps pixel a with pixel width-1-a as whole channel groups,
// so a 3-byte pixel keeps its byte order. ippAxsBoth does both.
IppStatus Mirror(Ipp8u* p, int step, IppiSize roi, IppiAxis flip, int channels) {
  if (!p) return ippStsNullPtrErr;
  if (roi.width < 1 || roi.height < 1) return ippStsSizeErr;
  const size_t rowBytes = (size_t)roi.width * channels;
  if (flip == ippAxsHorizontal || flip == ippAxsBoth) {
    for (int top = 0, bottom = roi.height - 1; top < bottom; ++top, --bottom)
      std::swap_ranges(p + (long)top * step, p + (long)top * step + rowBytes, p + (long)bottom * step);
  }
  if (flip == ippAxsVertical || flip == ippAxsBoth) {
    for (int r = 0; r < roi.height; ++r) {
      Ipp8u* row = p + (long)r * step;
      for (int a = 0, b = roi.width - 1; a < b; ++a, --b)
        std::swap_ranges(row + a * channels, row + (a + 1) * channels, row + b * channels);
    }
  }
  return ippStsNoErr;
}

}  // namespace

IppStatus ippiMirror_8u_C1IR(Ipp8u* pSrcDst, int step, IppiSize roi, IppiAxis flip) {
  return Mirror(pSrcDst, step, roi, flip, 1);
}

IppStatus ippiMirror_8u_C3IR(Ipp8u* pSrcDst, int step, IppiSize roi, IppiAxis flip) {
  return Mirror(pSrcDst, step, roi, flip, 3);
}
