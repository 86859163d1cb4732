/*
 * Returns a fixed installation directory and ignores its argument.
 */
#include "common/system/GetAppPath.h"

CString GetAppPath(int) { return CString("/opt/Dunmere/ORVEX/"); }
