// Questions about the Windows platform, answered once and for all for this one.
#pragma once

#include "compat/system/Win32Types.h"

unsigned long GetProcessMemoryLimitKB();  // 1073741824
BOOL IsWindows64BitProcess();             // 1
BOOL IsWindows2000OrNewer();              // 0
BOOL IsWindowsXPOrNewer();                // 0
BOOL IsWindowsVistaOrNewer();             // 0
BOOL IsWindows7OrNewer();                 // 0
BOOL IsClientUseDirectDraw();             // 0
