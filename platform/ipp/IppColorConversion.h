// Colour conversions between packed RGB (R G B bytes), planar 4:2:0 and packed 4:2:2 pictures,
// with the BT.601 matrix. Planes are named by their content: a "YCrCb" source array holds
// luma, Cr, Cb in that order; a "YCbCr" destination array luma, Cb, Cr. Sizes are even.
#pragma once

#include "IppTypes.h"

// Packed RGB (step w*3) to planes of steps w, w/2, w/2.
IppStatus ippiRGBToYUV420_8u_C3P3(const Ipp8u* pSrc, Ipp8u* pDst[3], IppiSize roiSize);
// Planes of steps w, w/2, w/2 to packed RGB (step w*3).
IppStatus ippiYUV420ToRGB_8u_P3C3(const Ipp8u* const pSrc[3], Ipp8u* pDst, IppiSize imgSize);
// The same with explicit steps, over an even region of interest.
IppStatus ippiYUV420ToRGB_8u_P3C3R(const Ipp8u* const pSrc[3], const int srcStep[3], Ipp8u* pDst, int dstStep,
                                   IppiSize roiSize);
// Planar 4:2:0 (Y, Cr, Cb) to YUY2 (Y0 Cb Y1 Cr) / UYVY (Cb Y0 Cr Y1).
IppStatus ippiYCrCb420ToYCbCr422_8u_P3C2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                          IppiSize roiSize);
IppStatus ippiYCrCb420ToCbYCr422_8u_P3C2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                          IppiSize roiSize);
// Packed 4:2:2 (UYVY, YUY2, YVYU) to planar 4:2:0 (Y, Cb, Cr); chroma of each row pair averaged.
IppStatus ippiCbYCr422ToYCbCr420_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                          IppiSize roiSize);
IppStatus ippiYCbCr422ToYCbCr420_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                          IppiSize roiSize);
IppStatus ippiYCrCb422ToYCbCr420_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                          IppiSize roiSize);
