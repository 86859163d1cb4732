// The Intel IPP primitives as the system uses them, from our own stand-in library. Only
// what the system calls is declared; callers rely on the resulting pixels, the figures and
// a status of ippStsNoErr (0).
#pragma once

#include "IppTypes.h"
#include "IppMemory.h"
#include "IppResize.h"
