// Copying, filling and mirroring of 8-bit images and byte runs.
#pragma once

#include "IppTypes.h"

enum IppiAxis {
  ippAxsHorizontal = 0,  // about the horizontal axis: upside down
  ippAxsVertical = 1,    // about the vertical axis: left to right
  ippAxsBoth = 2,
};

IppStatus ippsCopy_8u(const Ipp8u* pSrc, Ipp8u* pDst, int len);
IppStatus ippsSet_8u(Ipp8u value, Ipp8u* pDst, int len);
IppStatus ippiCopy_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize);
IppStatus ippiSet_8u_C1R(Ipp8u value, Ipp8u* pDst, int dstStep, IppiSize roiSize);
IppStatus ippiMirror_8u_C1IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip);
IppStatus ippiMirror_8u_C3IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip);
