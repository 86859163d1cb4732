/*
 * Implements the IPP resize call sequence for one-channel 8-bit images. ippiResizeGetSize_8u sizes
 * the specification, and an Init function fills its header and both axis tables through FillAxis.
 * ippiResizeGetBufferSize_8u sizes the work buffer. Each per-method resize call checks the
 * specification's magic and method in CheckCall, then Nearest or Filtered writes the requested
 * output tile. The tables live in the caller's specification memory after a 64-byte header, in the
 * order x indices, x weights, y indices, y weights, and the accessors locate them from the stored
 * sizes and tap counts.
 */
#include "IppResize.h"

#include <climits>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

// Every method is one separable filter: for each output column (and row) a few source
// columns (rows) with weights, repeated edge pixels standing in for those outside the
// source. The specification holds both tables; the work buffer holds one row of the
// source filtered vertically, from which the output row is filtered horizontally.
struct IppiResizeSpec_32f {
  // Set by Init; CheckCall and ippiResizeGetBufferSize_8u return ippStsContextMatchErr when it
  // differs from kSpecMagic.
  uint32_t magic;
  int32_t method;
  IppiSize src;
  IppiSize dst;
  int32_t xTaps;  // table entries per output column
  int32_t yTaps;  // table entries per output row
};

namespace {

constexpr uint32_t kSpecMagic = 0x52535A31;
constexpr size_t kHeaderBytes = 64;  // the specification header, padded for the tables
// Six entries fit 3 lobes. With 2 lobes, only the first 4 entries get weights; FillAxis zeroes the
// rest, and Filtered skips zero weights.
constexpr int kLanczosTaps = 6;      // room for 3 lobes on each side

bool KnownMethod(int method) {
  return method == ippNearest || method == ippLinear || method == ippSuper || method == ippLanczos;
}

// Super-sampling taps for scale = src/dst: at 2.5, a span from 2.5 to 5.0 touches pixels 2, 3 and
// 4. ceil(2.5) + 1 = 4 covers spans that start partway into a pixel. Upscaling needs at most 2
// taps.
int TapsFor(int method, int srcN, int dstN) {
  switch (method) {
    case ippNearest:
      return 1;
    case ippLinear:
      return 2;
    case ippLanczos:
      return kLanczosTaps;
    default: {  // super-sampling: every source pixel the output pixel's span touches
      const double scale = (double)srcN / dstN;
      return scale <= 1.0 ? 2 : (int)std::ceil(scale) + 1;
    }
  }
}

// Each tap entry costs an int32 index and a float weight. Linear 1920x1080 to 960x540 gives 960*2
// + 540*2 = 3000 entries and 64 + 3000*8 = 24064 bytes. The sum is kept in 64 bits so the INT_MAX
// checks can see an oversized result.
int64_t SpecBytes(int method, IppiSize src, IppiSize dst) {
  const int64_t entries = (int64_t)dst.width * TapsFor(method, src.width, dst.width) +
                          (int64_t)dst.height * TapsFor(method, src.height, dst.height);
  return (int64_t)kHeaderBytes + entries * (int64_t)(sizeof(int32_t) + sizeof(float));
}

// Each region's size depends on dst and the tap counts, so those header fields must be set before
// any accessor is used; Init does this before calling FillAxis.
int32_t* XIndex(IppiResizeSpec_32f* s) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(s) + kHeaderBytes);
}
float* XWeight(IppiResizeSpec_32f* s) { return reinterpret_cast<float*>(XIndex(s) + (size_t)s->dst.width * s->xTaps); }
int32_t* YIndex(IppiResizeSpec_32f* s) {
  return reinterpret_cast<int32_t*>(XWeight(s) + (size_t)s->dst.width * s->xTaps);
}
float* YWeight(IppiResizeSpec_32f* s) { return reinterpret_cast<float*>(YIndex(s) + (size_t)s->dst.height * s->yTaps); }

const int32_t* XIndex(const IppiResizeSpec_32f* s) { return XIndex(const_cast<IppiResizeSpec_32f*>(s)); }
const float* XWeight(const IppiResizeSpec_32f* s) { return XWeight(const_cast<IppiResizeSpec_32f*>(s)); }
const int32_t* YIndex(const IppiResizeSpec_32f* s) { return YIndex(const_cast<IppiResizeSpec_32f*>(s)); }
const float* YWeight(const IppiResizeSpec_32f* s) { return YWeight(const_cast<IppiResizeSpec_32f*>(s)); }

// Clamping indices to the source is what repeats edge pixels for taps that fall outside it.
inline int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// At x = 0, 1 is returned instead of dividing 0 by 0.
double Sinc(double x) {
  if (std::fabs(x) < 1e-9) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// The weights of one axis: for output position d, taps entries at d * taps.
void FillAxis(int method, int lobes, int srcN, int dstN, int taps, int32_t* index, float* weight) {
  const double scale = (double)srcN / dstN;
  for (int d = 0; d < dstN; ++d) {
    int32_t* idx = index + (size_t)d * taps;
    float* w = weight + (size_t)d * taps;
    for (int k = 0; k < taps; ++k) {
      idx[k] = 0;
      w[k] = 0.0f;
    }
    switch (method) {
      case ippNearest: {
        // The source pixel under the output pixel's centre.
        idx[0] = Clamp((int)(((int64_t)2 * d + 1) * srcN / ((int64_t)2 * dstN)), srcN);
        w[0] = 1.0f;
        break;
      }
      case ippLinear: {
        const double c = (d + 0.5) * scale - 0.5;
        const double i0 = std::floor(c);
        const double f = c - i0;
        idx[0] = Clamp((int)i0, srcN);
        idx[1] = Clamp((int)i0 + 1, srcN);
        w[0] = (float)(1.0 - f);
        w[1] = (float)f;
        break;
      }
      // 2*lobes taps start at i0-lobes+1, and the weights are divided by their sum so they add up
      // to 1. Near an edge, clamped taps repeat the edge pixel rather than dropping it.
      case ippLanczos: {
        const double c = (d + 0.5) * scale - 0.5;
        const int i0 = (int)std::floor(c);
        double sum = 0.0;
        double raw[kLanczosTaps] = {};
        for (int k = 0; k < 2 * lobes; ++k) {
          const int i = i0 - lobes + 1 + k;
          const double x = c - i;
          raw[k] = std::fabs(x) < lobes ? Sinc(x) * Sinc(x / lobes) : 0.0;
          idx[k] = Clamp(i, srcN);
          sum += raw[k];
        }
        for (int k = 0; k < 2 * lobes; ++k) w[k] = (float)(raw[k] / sum);
        break;
      }
      // Each weight is the overlap of [lo, hi) with pixel [i, i+1), then normalised. At scale 2.5,
      // d = 1 covers 2.5 to 5.0: overlaps 0.5, 1 and 1 over a sum of 2.5 give 0.2, 0.4 and 0.4.
      default: {  // super-sampling: the average over the output pixel's span of the source
        const double lo = d * scale;
        const double hi = (d + 1) * scale;
        int n = 0;
        double sum = 0.0;
        for (int i = (int)std::floor(lo); i < srcN && i < hi && n < taps; ++i) {
          const double overlap = std::fmin(hi, i + 1.0) - std::fmax(lo, (double)i);
          if (overlap <= 1e-9) continue;
          idx[n] = Clamp(i, srcN);
          w[n] = (float)overlap;
          sum += overlap;
          ++n;
        }
        for (int k = 0; k < n; ++k) w[k] = (float)(w[k] / sum);
        break;
      }
    }
  }
}

// The caller's spec memory must hold SpecBytes bytes. The size limit matches ippiResizeGetSize_8u,
// so any size that call accepted is accepted here.
IppStatus Init(int method, int lobes, IppiSize src, IppiSize dst, IppiResizeSpec_32f* spec) {
  if (!spec) return ippStsNullPtrErr;
  if (src.width < 1 || src.height < 1 || dst.width < 1 || dst.height < 1) return ippStsSizeErr;
  if (SpecBytes(method, src, dst) > INT_MAX) return ippStsSizeErr;
  spec->magic = kSpecMagic;
  spec->method = method;
  spec->src = src;
  spec->dst = dst;
  spec->xTaps = TapsFor(method, src.width, dst.width);
  spec->yTaps = TapsFor(method, src.height, dst.height);
  FillAxis(method, lobes, src.width, dst.width, spec->xTaps, XIndex(spec), XWeight(spec));
  FillAxis(method, lobes, src.height, dst.height, spec->yTaps, YIndex(spec), YWeight(spec));
  return ippStsNoErr;
}

// The tile at offset with this size must lie inside the spec's output size, and pDst points at the
// tile's first pixel, not at the whole image. srcStep must cover the source width and dstStep the
// tile width.
IppStatus CheckCall(int method, const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst, Ipp32s dstStep, IppiPoint offset,
                    IppiSize size, const IppiResizeSpec_32f* spec, Ipp8u* buffer) {
  if (!src || !dst || !spec || !buffer) return ippStsNullPtrErr;
  if (spec->magic != kSpecMagic || spec->method != method) return ippStsContextMatchErr;
  if (size.width < 1 || size.height < 1 || offset.x < 0 || offset.y < 0 ||
      (int64_t)offset.x + size.width > spec->dst.width || (int64_t)offset.y + size.height > spec->dst.height)
    return ippStsSizeErr;
  if (srcStep < spec->src.width || dstStep < size.width) return ippStsStepErr;
  return ippStsNoErr;
}

// Nearest does only table lookups; the work buffer is not touched.
IppStatus Nearest(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst, Ipp32s dstStep, IppiPoint offset, IppiSize size,
                  const IppiResizeSpec_32f* spec) {
  const int32_t* xi = XIndex(spec) + offset.x;
  const int32_t* yi = YIndex(spec);
  for (int r = 0; r < size.height; ++r) {
    const Ipp8u* in = src + (std::ptrdiff_t)yi[offset.y + r] * srcStep;
    Ipp8u* out = dst + (std::ptrdiff_t)r * dstStep;
    for (int c = 0; c < size.width; ++c) out[c] = in[xi[c]];
  }
  return ippStsNoErr;
}

IppStatus Filtered(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst, Ipp32s dstStep, IppiPoint offset, IppiSize size,
                   const IppiResizeSpec_32f* spec, Ipp8u* buffer) {
  const int srcW = spec->src.width;
  // The row is rounded up to a 64-byte boundary inside the buffer, which is why
  // ippiResizeGetBufferSize_8u adds 64 bytes. The vertical pass sums yTaps weighted source rows
  // across the full source width into it, and the horizontal pass then reads from it.
  float* row = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(buffer) + 63) & ~(uintptr_t)63);
  const int xTaps = spec->xTaps;
  const int yTaps = spec->yTaps;
  for (int r = 0; r < size.height; ++r) {
    const int32_t* yi = YIndex(spec) + (size_t)(offset.y + r) * yTaps;
    const float* yw = YWeight(spec) + (size_t)(offset.y + r) * yTaps;
    for (int x = 0; x < srcW; ++x) row[x] = 0.0f;
    for (int k = 0; k < yTaps; ++k) {
      if (yw[k] == 0.0f) continue;
      const Ipp8u* in = src + (std::ptrdiff_t)yi[k] * srcStep;
      const float wk = yw[k];
      for (int x = 0; x < srcW; ++x) row[x] += wk * in[x];
    }
    Ipp8u* out = dst + (std::ptrdiff_t)r * dstStep;
    for (int c = 0; c < size.width; ++c) {
      const int32_t* xi = XIndex(spec) + (size_t)(offset.x + c) * xTaps;
      const float* xw = XWeight(spec) + (size_t)(offset.x + c) * xTaps;
      float v = 0.0f;
      for (int k = 0; k < xTaps; ++k) v += xw[k] * row[xi[k]];
      // Lanczos weights can push a sum outside 0 to 255, so it is clamped, then rounded to
      // nearest: 127.6 becomes 128.
      out[c] = v <= 0.0f ? 0 : (v >= 255.0f ? 255 : (Ipp8u)(v + 0.5f));
    }
  }
  return ippStsNoErr;
}

}  // namespace

IppStatus ippiResizeGetSize_8u(IppiSize srcSize, IppiSize dstSize, IppiInterpolationType interpolation,
                               Ipp32u antialiasing, int* pSpecSize, int* pInitBufSize) {
  if (!pSpecSize || !pInitBufSize) return ippStsNullPtrErr;
  if (srcSize.width < 1 || srcSize.height < 1 || dstSize.width < 1 || dstSize.height < 1) return ippStsSizeErr;
  if (!KnownMethod(interpolation)) return ippStsInterpolationErr;
  if (antialiasing) return ippStsNotSupportedModeErr;
  // Only Lanczos reports an init buffer, and its Init only checks that buffer for null.
  const int64_t bytes = SpecBytes(interpolation, srcSize, dstSize);
  if (bytes > INT_MAX) return ippStsSizeErr;
  *pSpecSize = (int)bytes;
  *pInitBufSize = interpolation == ippLanczos ? 64 : 0;
  return ippStsNoErr;
}

IppStatus ippiResizeNearestInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec) {
  return Init(ippNearest, 0, srcSize, dstSize, pSpec);
}

IppStatus ippiResizeLinearInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec) {
  return Init(ippLinear, 0, srcSize, dstSize, pSpec);
}

IppStatus ippiResizeSuperInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec) {
  return Init(ippSuper, 0, srcSize, dstSize, pSpec);
}

// numLobes must be 2 or 3; the tables always reserve kLanczosTaps entries per output pixel.
IppStatus ippiResizeLanczosInit_8u(IppiSize srcSize, IppiSize dstSize, Ipp32u numLobes, IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pInitBuf) {
  if (!pInitBuf) return ippStsNullPtrErr;
  if (numLobes != 2 && numLobes != 3) return ippStsBadArgErr;
  return Init(ippLanczos, (int)numLobes, srcSize, dstSize, pSpec);
}

IppStatus ippiResizeGetBufferSize_8u(const IppiResizeSpec_32f* pSpec, IppiSize dstSize, Ipp32u numChannels,
                                     int* pBufSize) {
  if (!pSpec || !pBufSize) return ippStsNullPtrErr;
  if (pSpec->magic != kSpecMagic) return ippStsContextMatchErr;
  if (numChannels != 1) return ippStsNumChannelsErr;
  // dstSize is only range-checked, and the result depends on the source width: 1920 columns give
  // 1920*4 + 64 = 7744 bytes. Nearest uses no buffer but is given 1 byte, because CheckCall
  // requires a non-null buffer.
  if (dstSize.width < 1 || dstSize.height < 1) return ippStsSizeErr;
  // One filtered source row, aligned.
  *pBufSize = pSpec->method == ippNearest ? 1 : pSpec->src.width * (int)sizeof(float) + 64;
  return ippStsNoErr;
}

IppStatus ippiResizeNearest_8u_C1R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer) {
  IppStatus st = CheckCall(ippNearest, pSrc, srcStep, pDst, dstStep, dstOffset, dstSize, pSpec, pBuffer);
  return st != ippStsNoErr ? st : Nearest(pSrc, srcStep, pDst, dstStep, dstOffset, dstSize, pSpec);
}

IppStatus ippiResizeLinear_8u_C1R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                  IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border, const Ipp8u*,
                                  const IppiResizeSpec_32f* pSpec, Ipp8u* pBuffer) {
  IppStatus st = CheckCall(ippLinear, pSrc, srcStep, pDst, dstStep, dstOffset, dstSize, pSpec, pBuffer);
  if (st != ippStsNoErr) return st;
  // Only replicated borders are accepted, which the clamped tables already give; the border value
  // pointer is ignored.
  if (border != ippBorderRepl) return ippStsBorderErr;
  return Filtered(pSrc, srcStep, pDst, dstStep, dstOffset, dstSize, pSpec, pBuffer);
}

IppStatus ippiResizeSuper_8u_C1R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                 IppiPoint dstOffset, IppiSize dstSize, const IppiResizeSpec_32f* pSpec,
                                 Ipp8u* pBuffer) {
  IppStatus st = CheckCall(ippSuper, pSrc, srcStep, pDst, dstStep, dstOffset, dstSize, pSpec, pBuffer);
  return st != ippStsNoErr ? st : Filtered(pSrc, srcStep, pDst, dstStep, dstOffset, dstSize, pSpec, pBuffer);
}

IppStatus ippiResizeLanczos_8u_C1R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border, const Ipp8u*,
                                   const IppiResizeSpec_32f* pSpec, Ipp8u* pBuffer) {
  IppStatus st = CheckCall(ippLanczos, pSrc, srcStep, pDst, dstStep, dstOffset, dstSize, pSpec, pBuffer);
  if (st != ippStsNoErr) return st;
  if (border != ippBorderRepl) return ippStsBorderErr;
  return Filtered(pSrc, srcStep, pDst, dstStep, dstOffset, dstSize, pSpec, pBuffer);
}
