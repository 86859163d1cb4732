/*
 * Implements IPP-named colour conversions. The RGB to and from planar 4:2:0 calls hand the work to
 * libyuv. The planar and packed 4:2:2 calls share two loops, driven by a Packing that gives each
 * component's byte within a 4-byte pixel pair. Every function checks its pointers
 * (ippStsNullPtrErr) and rejects sizes below 2 (ippStsSizeErr) before touching memory. A libyuv
 * failure is reported as ippStsBadArgErr.
 */
#include "IppColorConversion.h"

#include <libyuv.h>

// The steps are derived from w (source w*3, planes w and w/2), so the caller's buffers must be
// tightly packed.
IppStatus ippiRGBToYUV420_8u_C3P3(const Ipp8u* pSrc, Ipp8u* pDst[3], IppiSize roiSize) {
  if (!pSrc || !pDst || !pDst[0] || !pDst[1] || !pDst[2]) return ippStsNullPtrErr;
  const int w = roiSize.width, h = roiSize.height;
  if (w < 2 || h < 2) return ippStsSizeErr;
  // libyuv's RAW is R, G, B in memory.
  return libyuv::RAWToI420(pSrc, w * 3, pDst[0], w, pDst[1], w / 2, pDst[2], w / 2, w, h) == 0 ? ippStsNoErr
                                                                                              : ippStsBadArgErr;
}

IppStatus ippiYUV420ToRGB_8u_P3C3(const Ipp8u* const pSrc[3], Ipp8u* pDst, IppiSize imgSize) {
  if (!pSrc || !pSrc[0] || !pSrc[1] || !pSrc[2] || !pDst) return ippStsNullPtrErr;
  const int w = imgSize.width, h = imgSize.height;
  if (w < 2 || h < 2) return ippStsSizeErr;
  // I420ToRAW writes R, G, B bytes in that order, as RAWToI420 reads them.
  return libyuv::I420ToRAW(pSrc[0], w, pSrc[1], w / 2, pSrc[2], w / 2, pDst, w * 3, w, h) == 0 ? ippStsNoErr
                                                                                              : ippStsBadArgErr;
}

IppStatus ippiYUV420ToRGB_8u_P3C3R(const Ipp8u* const pSrc[3], const int srcStep[3], Ipp8u* pDst, int dstStep,
                                   IppiSize roiSize) {
  if (!pSrc || !srcStep || !pSrc[0] || !pSrc[1] || !pSrc[2] || !pDst) return ippStsNullPtrErr;
  const int w = roiSize.width, h = roiSize.height;
  // Unlike the two calls above, this one also refuses odd widths and heights, because it passes
  // the region straight to libyuv with the caller's steps.
  if (w < 2 || h < 2 || (w | h) & 1) return ippStsSizeErr;
  return libyuv::I420ToRAW(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2], pDst, dstStep, w, h) == 0
             ? ippStsNoErr
             : ippStsBadArgErr;
}

namespace {

// Byte positions of Y0, Cb, Y1, Cr within a packed pair of pixels.
struct Packing {
  // kYUY2 puts Y0 Cb Y1 Cr at bytes 0 to 3. kUYVY swaps each luma byte with its chroma byte. kYVYU
  // puts Cr before Cb.
  int y0, cb, y1, cr;
};
constexpr Packing kYUY2{0, 1, 2, 3};
constexpr Packing kUYVY{1, 0, 3, 2};
constexpr Packing kYVYU{0, 3, 2, 1};

// pSrc[1] is read as Cr and pSrc[2] as Cb. Rows r and r+1 both use chroma row r/2, so each 4:2:0
// chroma row is repeated for two packed rows.
IppStatus PlanarToPacked(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep, IppiSize roi, Packing p) {
  if (!pSrc || !srcStep || !pSrc[0] || !pSrc[1] || !pSrc[2] || !pDst) return ippStsNullPtrErr;
  if (roi.width < 2 || roi.height < 2) return ippStsSizeErr;
  for (int r = 0; r < roi.height; ++r) {
    const Ipp8u* y = pSrc[0] + (long)r * srcStep[0];
    const Ipp8u* cr = pSrc[1] + (long)(r / 2) * srcStep[1];
    const Ipp8u* cb = pSrc[2] + (long)(r / 2) * srcStep[2];
    Ipp8u* d = pDst + (long)r * dstStep;
    // Each step writes two pixels into 4 bytes: x = 4 writes luma 4 and 5 and chroma sample 2.
    // With an odd width, the last column is left unwritten.
    for (int x = 0; x + 1 < roi.width; x += 2, d += 4) {
      d[p.y0] = y[x];
      d[p.y1] = y[x + 1];
      d[p.cb] = cb[x / 2];
      d[p.cr] = cr[x / 2];
    }
  }
  return ippStsNoErr;
}

// Luma is copied for every row. Chroma of each row pair is averaged, with halves rounded up: Cb
// values 100 and 103 give (100 + 103 + 1) / 2 = 102.
IppStatus PackedToPlanar(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3], IppiSize roi, Packing p) {
  if (!pSrc || !pDst || !dstStep || !pDst[0] || !pDst[1] || !pDst[2]) return ippStsNullPtrErr;
  if (roi.width < 2 || roi.height < 2) return ippStsSizeErr;
  for (int r = 0; r < roi.height; ++r) {
    const Ipp8u* s = pSrc + (long)r * srcStep;
    Ipp8u* y = pDst[0] + (long)r * dstStep[0];
    for (int x = 0; x + 1 < roi.width; x += 2, s += 4) {
      y[x] = s[p.y0];
      y[x + 1] = s[p.y1];
    }
  }
  // Rows r and r+1 give chroma row r/2; with an odd height, the last row contributes no chroma.
  for (int r = 0; r + 1 < roi.height; r += 2) {
    const Ipp8u* a = pSrc + (long)r * srcStep;
    const Ipp8u* b = a + srcStep;
    Ipp8u* cb = pDst[1] + (long)(r / 2) * dstStep[1];
    Ipp8u* cr = pDst[2] + (long)(r / 2) * dstStep[2];
    for (int x = 0; x + 1 < roi.width; x += 2, a += 4, b += 4) {
      cb[x / 2] = (Ipp8u)((a[p.cb] + b[p.cb] + 1) / 2);
      cr[x / 2] = (Ipp8u)((a[p.cr] + b[p.cr] + 1) / 2);
    }
  }
  return ippStsNoErr;
}

}  // namespace

// A source in Y, Cr, Cb plane order, written as YUY2.
IppStatus ippiYCrCb420ToYCbCr422_8u_P3C2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                          IppiSize roiSize) {
  return PlanarToPacked(pSrc, srcStep, pDst, dstStep, roiSize, kYUY2);
}

IppStatus ippiYCrCb420ToCbYCr422_8u_P3C2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                          IppiSize roiSize) {
  return PlanarToPacked(pSrc, srcStep, pDst, dstStep, roiSize, kUYVY);
}

IppStatus ippiCbYCr422ToYCbCr420_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                          IppiSize roiSize) {
  return PackedToPlanar(pSrc, srcStep, pDst, dstStep, roiSize, kUYVY);
}

IppStatus ippiYCbCr422ToYCbCr420_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                          IppiSize roiSize) {
  return PackedToPlanar(pSrc, srcStep, pDst, dstStep, roiSize, kYUY2);
}

IppStatus ippiYCrCb422ToYCbCr420_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                          IppiSize roiSize) {
  return PackedToPlanar(pSrc, srcStep, pDst, dstStep, roiSize, kYVYU);
}
