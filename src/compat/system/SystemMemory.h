// The machine's installed memory.
#pragma once

#include "compat/system/Win32Types.h"

// The "MemTotal" figure of /proc/meminfo (kB) into *kilobytes; FALSE after logging when the
// file cannot be read or holds no such figure.
BOOL GetPhysicallyInstalledSystemMemory(unsigned long long* kilobytes);
