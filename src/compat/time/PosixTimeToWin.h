// POSIX times to FILETIME (100-ns units since 1601-01-01).
#pragma once

#include <ctime>
#include <sys/time.h>

#include "compat/system/Win32Types.h"

// (seconds + 11644473600) x 10^7, plus microseconds x 10 or nanoseconds / 100. Null
// arguments leave everything unchanged.
void PosixTimeToWin(const timeval* tv, FILETIME* ft);
void PosixTimeToWin(const timespec* ts, FILETIME* ft);
