/*
 * Implements four IPP-style primitives over libc and the platform IPP library: a byte search
 * through memmem, a single-channel whole-image resize, a row-wise byte sum (SSE2-vectorised when
 * available) and a top-bit clear. The resize builds and frees its own specification and work
 * buffer on every call. It runs in a fixed order: size query, allocation, method-specific init,
 * buffer-size query, then the resize itself. Every path out frees what was allocated.
 */
#include "compat/system/IppPrimitives.h"

#include <cstddef>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "compat/system/Logger.h"

IppStatus ippsFind_8u(const Ipp8u* src, int srcLen, const Ipp8u* pattern, int patLen, int* index) {
  if (!src || !pattern || !index) return ippStsNullPtrErr;
  // Null checks come first, so a null pointer together with a negative length reports
  // ippStsNullPtrErr.
  if (srcLen < 0 || patLen < 0) return ippStsLengthErr;
  *index = -1;
  // *index is set to -1 before the early returns, so an empty source gives -1 even for an empty
  // pattern.
  if (srcLen == 0) return ippStsNoErr;
  if (patLen == 0) {
    *index = 0;
    return ippStsNoErr;
  }
  // memmem returns the first occurrence: searching "abab" for "ab" gives offset 0.
  const void* hit = memmem(src, (size_t)srcLen, pattern, (size_t)patLen);
  if (hit) *index = (int)(static_cast<const Ipp8u*>(hit) - src);
  return ippStsNoErr;
}

namespace {

// The method's init and resize calls of the platform, on an allocated specification.
IppStatus InitSpec(int method, IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* spec, Ipp8u* initBuffer) {
  switch (method) {
    case ippNearest:
      return ippiResizeNearestInit_8u(srcSize, dstSize, spec);
    case ippLinear:
      return ippiResizeLinearInit_8u(srcSize, dstSize, spec);
    case ippSuper:
      return ippiResizeSuperInit_8u(srcSize, dstSize, spec);
    default:
      // Only ippLanczos reaches here, because the caller has already rejected other values.
      // Lanczos is the only init that takes the init buffer, and it uses 3 lobes.
      return ippiResizeLanczosInit_8u(srcSize, dstSize, 3, spec, initBuffer);
  }
}

IppStatus RunResize(int method, const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize dstSize,
                    const IppiResizeSpec_32f* spec, Ipp8u* buffer) {
  // The destination offset is fixed at the origin, so each call writes the whole dstSize region.
  const IppiPoint origin = {0, 0};
  switch (method) {
    case ippNearest:
      return ippiResizeNearest_8u_C1R(src, srcStep, dst, dstStep, origin, dstSize, spec, buffer);
    case ippLinear:
      return ippiResizeLinear_8u_C1R(src, srcStep, dst, dstStep, origin, dstSize, ippBorderRepl, nullptr, spec,
                                     buffer);
    case ippSuper:
      return ippiResizeSuper_8u_C1R(src, srcStep, dst, dstStep, origin, dstSize, spec, buffer);
    default:
      return ippiResizeLanczos_8u_C1R(src, srcStep, dst, dstStep, origin, dstSize, ippBorderRepl, nullptr, spec,
                                      buffer);
  }
}

}  // namespace

IppStatus ippiResize_8u_C1R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect, Ipp8u* dst, int dstStep,
                            IppiSize dstSize, double, double, int interpolation) {
  // The method is checked before any allocation, so an unknown value returns 44 without calling
  // the platform.
  if (interpolation != ippNearest && interpolation != ippLinear && interpolation != ippSuper &&
      interpolation != ippLanczos) {
    ORVEX_ASSERT_IGNORED();
    return kResizeBadInterpolation;
  }
  const auto method = static_cast<IppiInterpolationType>(interpolation);
  int specSize = 0;
  int initSize = 0;
  // The 0 turns antialiasing off. The query gives both the specification size and the init buffer
  // size, which is 0 for methods that need no init buffer.
  IppStatus st = ippiResizeGetSize_8u(srcSize, dstSize, method, 0, &specSize, &initSize);
  if (st != ippStsNoErr) return st;

  auto* spec = reinterpret_cast<IppiResizeSpec_32f*>(ippsMalloc_8u(specSize));
  Ipp8u* initBuffer = initSize > 0 ? ippsMalloc_8u(initSize) : nullptr;
  if (!spec || (initSize > 0 && !initBuffer)) {
    ippsFree(spec);
    ippsFree(initBuffer);
    return ippStsNoMemErr;
  }
  st = InitSpec(method, srcSize, dstSize, spec, initBuffer);
  // The init buffer is needed only by InitSpec, so it is freed right after, on success and failure
  // alike.
  ippsFree(initBuffer);
  if (st != ippStsNoErr) {
    ippsFree(spec);
    return st;
  }

  int bufferSize = 0;
  // The 1 is the channel count, matching the single-channel resize.
  st = ippiResizeGetBufferSize_8u(spec, dstSize, 1, &bufferSize);
  if (st != ippStsNoErr) {
    ippsFree(spec);
    return st;
  }
  Ipp8u* buffer = ippsMalloc_8u(bufferSize);
  if (!buffer) {
    ippsFree(spec);
    return ippStsNoMemErr;
  }
  st = RunResize(method, src, srcStep, dst, dstStep, dstSize, spec, buffer);
  // The specification and work buffer are freed whatever status the resize returned.
  ippsFree(spec);
  ippsFree(buffer);
  return st;
}

namespace {

// The byte sum of one row. Index files and frames are summed whole on every load, so the
// bulk goes 16 bytes at a time (SAD against zero gives two 64-bit partial sums).
uint64_t SumRow(const Ipp8u* p, int n) {
  uint64_t total = 0;
  int x = 0;
#ifdef __SSE2__
  // _mm_sad_epu8 against zero adds each 8-byte half into a 64-bit lane, so 16 bytes of 255 add
  // 2040 to each lane. The two lanes are added after the loop, and the scalar loop then sums the
  // remaining n mod 16 bytes.
  __m128i acc = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)), zero));
  total = (uint64_t)_mm_cvtsi128_si64(acc) + (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
#endif
  for (; x < n; ++x) total += p[x];
  return total;
}

}  // namespace

IppStatus ippiSum_8u_C1R(const Ipp8u* src, int step, IppiSize roi, Ipp64f* sum) {
  if (!src || !sum) return ippStsNullPtrErr;
  if (roi.width < 0 || roi.height < 0) return ippStsSizeErr;
  // A single row needs no step check, so any step is accepted when the height is 0 or 1.
  if (roi.height > 1 && step < roi.width) {
    // Rows would overlap. Logged below level 2, which would run the assert command: this is
    // a frame and index check-sum path.
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "Invalid Argument");
    return ippStsStepErr;
  }
  // Row by row: a picture's step may exceed its width, and the bytes between rows are not
  // part of it.
  uint64_t total = 0;
  // The row offset is widened to ptrdiff_t before multiplying, so y times step cannot overflow int
  // on large images.
  for (int y = 0; y < roi.height; ++y) total += SumRow(src + (std::ptrdiff_t)y * step, roi.width);
  *sum += (Ipp64f)total;
  return ippStsNoErr;
}

IppStatus ippsAndC_8u_I(Ipp8u, Ipp8u* buf, int len) {
  // A non-positive length returns success before the null check, so a null buffer with len 0 is
  // accepted.
  if (len <= 0) return ippStsNoErr;
  if (!buf) return ippStsNullPtrErr;
  // Masking with 0x7F keeps the low seven bits: 0xC1 becomes 0x41.
  for (int i = 0; i < len; ++i) buf[i] &= 0x7F;
  return ippStsNoErr;
}
