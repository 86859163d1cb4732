// The Intel IPP primitives as the system uses them, from our own stand-in library. Only
// what the system calls is declared; callers rely on the resulting pixels, the figures and
// a status of ippStsNoErr (0).
//
// One header per family, each with the .cpp file of the same name.
#pragma once

#include "IppTypes.h"
#include "IppMemory.h"
#include "IppResize.h"
#include "IppColorConversion.h"
#include "IppCopySet.h"
#include "IppStatistics.h"
