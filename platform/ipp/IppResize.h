// Resizing of 8-bit one-channel images: nearest neighbour, linear, super-sampling (area
// average) and Lanczos, with edge pixels repeated beyond the source.
//
// The calling sequence: ippiResizeGetSize_8u gives the sizes of the specification and of
// the init buffer; the method's Init call fills the specification (allocated by the caller,
// for example with ippsMalloc_8u); ippiResizeGetBufferSize_8u gives the size of the work
// buffer; the method's resize call then scales the source into the destination tile at
// dstOffset of dstSize (the whole destination for offset (0, 0) and the full size).
#pragma once

#include "IppTypes.h"

// Opaque: the caller provides the memory, sized by ippiResizeGetSize_8u.
struct IppiResizeSpec_32f;

IppStatus ippiResizeGetSize_8u(IppiSize srcSize, IppiSize dstSize, IppiInterpolationType interpolation,
                               Ipp32u antialiasing, int* pSpecSize, int* pInitBufSize);

IppStatus ippiResizeNearestInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec);
IppStatus ippiResizeLinearInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec);
IppStatus ippiResizeSuperInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec);
// numLobes 2 or 3.
IppStatus ippiResizeLanczosInit_8u(IppiSize srcSize, IppiSize dstSize, Ipp32u numLobes, IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pInitBuf);

IppStatus ippiResizeGetBufferSize_8u(const IppiResizeSpec_32f* pSpec, IppiSize dstSize, Ipp32u numChannels,
                                     int* pBufSize);

IppStatus ippiResizeNearest_8u_C1R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer);
// border: ippBorderRepl; pBorderValue is not used with it (may be null).
IppStatus ippiResizeLinear_8u_C1R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                  IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                  const Ipp8u* pBorderValue, const IppiResizeSpec_32f* pSpec, Ipp8u* pBuffer);
IppStatus ippiResizeSuper_8u_C1R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                 IppiPoint dstOffset, IppiSize dstSize, const IppiResizeSpec_32f* pSpec,
                                 Ipp8u* pBuffer);
IppStatus ippiResizeLanczos_8u_C1R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp8u* pBorderValue, const IppiResizeSpec_32f* pSpec, Ipp8u* pBuffer);
