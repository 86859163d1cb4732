// The layer's own versions of four IPP primitives (byte search, whole-image resize, byte sum
// and top-bit clearing), built over the IPP primitives of the platform.
#pragma once

#include "ipp.h"

// *index = offset of the first occurrence of the pattern in the source, or -1 (an empty
// source gives -1, an empty pattern in a non-empty source 0). Returns 0, -8 for a null
// pointer, -15 for a negative length.
IppStatus ippsFind_8u(const Ipp8u* src, int srcLen, const Ipp8u* pattern, int patLen, int* index);

// Resizes the whole image from srcSize to dstSize (srcRoi and the factors are not used).
// interpolation: 1 nearest neighbour, 2 linear, 8 super-sampling, 16 Lanczos (3 lobes), edge
// pixels repeated; any other value returns 44. Returns the first failing status of the
// platform calls, -4 when a buffer cannot be allocated, else 0.
IppStatus ippiResize_8u_C1R(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                            int dstStep, IppiSize dstSize, double xFactor, double yFactor, int interpolation);
constexpr IppStatus kResizeBadInterpolation = 44;

// Adds every byte of the roi (rows step bytes apart) onto *sum, which the caller sets first.
// A step shorter than the width on more than one row is refused (ippStsStepErr).
IppStatus ippiSum_8u_C1R(const Ipp8u* src, int step, IppiSize roi, Ipp64f* sum);

// Clears the top bit of each of len bytes (the value is not used).
IppStatus ippsAndC_8u_I(Ipp8u value, Ipp8u* buf, int len);
