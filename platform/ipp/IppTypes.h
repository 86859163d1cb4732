// Scalar and geometry types and status codes of the IPP primitives.
#pragma once

#include <cstdint>

typedef uint8_t Ipp8u;
typedef int8_t Ipp8s;
typedef uint16_t Ipp16u;
typedef int16_t Ipp16s;
typedef uint32_t Ipp32u;
typedef int32_t Ipp32s;
typedef float Ipp32f;
typedef double Ipp64f;

// Status of every primitive: 0 success, negative an error. The numbers are this stand-in's
// own; callers only compare with ippStsNoErr.
typedef int IppStatus;
enum : int {
  ippStsNoErr = 0,
  ippStsNotSupportedModeErr = -2,
  ippStsNoMemErr = -4,
  ippStsBadArgErr = -5,
  ippStsSizeErr = -6,
  ippStsNullPtrErr = -8,
  ippStsContextMatchErr = -13,
  ippStsStepErr = -14,
  ippStsLengthErr = -15,
  ippStsInterpolationErr = -22,
  ippStsBorderErr = -25,
  ippStsNumChannelsErr = -53,
};

struct IppiSize {
  int width;
  int height;
};

struct IppiPoint {
  int x;
  int y;
};

struct IppiRect {
  int x;
  int y;
  int width;
  int height;
};

enum IppiInterpolationType {
  ippNearest = 1,
  ippLinear = 2,
  ippSuper = 8,
  ippLanczos = 16,
};

enum IppiBorderType {
  ippBorderRepl = 1,  // pixels outside the source repeat its edge
};
