/*
 * Answers every platform query with a fixed value; no call inspects the running system.
 */
#include "common/system/PlatformInfo.h"

unsigned long GetProcessMemoryLimitKB() { return 0x40000000ul; }
BOOL IsWindows64BitProcess() { return 1; }
BOOL IsWindows2000OrNewer() { return 0; }
BOOL IsWindowsXPOrNewer() { return 0; }
BOOL IsWindowsVistaOrNewer() { return 0; }
BOOL IsWindows7OrNewer() { return 0; }
BOOL IsClientUseDirectDraw() { return 0; }
