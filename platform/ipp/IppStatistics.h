// Statistics of 16-bit one-channel images, and the library's start-up call.
#pragma once

#include "IppTypes.h"

IppStatus ippiMean_StdDev_16u_C1R(const Ipp16u* pSrc, int srcStep, IppiSize roiSize, Ipp64f* pMean, Ipp64f* pStdDev);
IppStatus ippiMax_16u_C1R(const Ipp16u* pSrc, int srcStep, IppiSize roiSize, Ipp16u* pMax);
IppStatus ippiMin_16u_C1R(const Ipp16u* pSrc, int srcStep, IppiSize roiSize, Ipp16u* pMin);
// Chooses the code path for this processor: nothing to choose here.
IppStatus ippInit();
