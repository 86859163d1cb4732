// The Intel IPP primitives as the system uses them, from our own stand-in library. Only
// what the system calls is declared; callers rely on the resulting pixels, the figures and
// a status of ippStsNoErr (0).
//
// One header per family, each with the .cpp file of the same name. Families still to come
// with the picture code: IppColorConversion.h (RGB and planar/packed 4:2:0 and 4:2:2
// conversions), IppMirror.h (ippiMirror_8u_C1IR / _C3IR), IppCopySet.h (ippiCopy_8u_C1R,
// ippsCopy_8u, ippsSet_8u), IppStatistics.h (ippiMean_StdDev_16u_C1R, ippiMax_16u_C1R,
// ippiMin_16u_C1R) and IppCore.h (ippInit).
#pragma once

#include "IppTypes.h"
#include "IppMemory.h"
#include "IppResize.h"
