/*
 * Computes the mean, standard deviation, maximum and minimum of 16-bit one-channel image regions.
 * Each statistic passes a lambda to Walk, which checks the source pointer and the region size and
 * then feeds every pixel row by row. A statistic uses its result only when Walk returns
 * ippStsNoErr.
 */
#include "IppStatistics.h"

#include <cmath>

namespace {

template <typename F>
IppStatus Walk(const Ipp16u* src, int step, IppiSize roi, F f) {
  if (!src) return ippStsNullPtrErr;
  if (roi.width < 1 || roi.height < 1) return ippStsSizeErr;
  for (int r = 0; r < roi.height; ++r) {
    // The step is in bytes, so rows are advanced through a byte pointer; padded rows work because
    // the padding is never read.
    const auto* row = reinterpret_cast<const Ipp16u*>(reinterpret_cast<const Ipp8u*>(src) + (long)r * step);
    for (int x = 0; x < roi.width; ++x) f(row[x]);
  }
  return ippStsNoErr;
}

}  // namespace

IppStatus ippiMean_StdDev_16u_C1R(const Ipp16u* pSrc, int srcStep, IppiSize roi, Ipp64f* pMean, Ipp64f* pStdDev) {
  double sum = 0, squares = 0;
  const IppStatus s = Walk(pSrc, srcStep, roi, [&](Ipp16u v) {
    sum += v;
    squares += (double)v * v;
  });
  if (s != ippStsNoErr) return s;
  const double n = (double)roi.width * roi.height;
  const double mean = sum / n;
  // Population variance as E[v²] − mean². For example, pixels 1 and 3 give 10/2 − 2² = 1, so the
  // deviation is 1. A slightly negative result from rounding is reported as 0.
  const double variance = squares / n - mean * mean;
  if (pMean) *pMean = mean;
  if (pStdDev) *pStdDev = variance > 0 ? std::sqrt(variance) : 0.0;
  return ippStsNoErr;
}

IppStatus ippiMax_16u_C1R(const Ipp16u* pSrc, int srcStep, IppiSize roi, Ipp16u* pMax) {
  // A null result pointer is reported before the source is checked.
  if (!pMax) return ippStsNullPtrErr;
  Ipp16u m = 0;
  const IppStatus s = Walk(pSrc, srcStep, roi, [&](Ipp16u v) { m = v > m ? v : m; });
  if (s == ippStsNoErr) *pMax = m;
  return s;
}

IppStatus ippiMin_16u_C1R(const Ipp16u* pSrc, int srcStep, IppiSize roi, Ipp16u* pMin) {
  if (!pMin) return ippStsNullPtrErr;
  Ipp16u m = 0xFFFF;
  const IppStatus s = Walk(pSrc, srcStep, roi, [&](Ipp16u v) { m = v < m ? v : m; });
  if (s == ippStsNoErr) *pMin = m;
  return s;
}

IppStatus ippInit() { return ippStsNoErr; }
