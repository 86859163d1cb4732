// unixODBC's headers beside the layer's Win32 types. unixODBC makes up for a missing
// windows.h with its own BOOL (a macro), ULONG (64-bit here, 32-bit in the layer) and kin;
// include the ODBC headers only through this file so that the layer's types stand.
#pragma once

#include "compat/system/Win32Types.h"

#define ULONG unixodbc_ULONG
#include <sql.h>
#include <sqlext.h>
#undef ULONG
#undef BOOL
