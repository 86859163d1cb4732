// The recorder's temporary directory and temporary file names.
#pragma once

#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"

// "/opt/Dunmere/ORVEX/tmp" (22 characters; redirected under a test root). Creates the
// directory (mode 0755; an existing one is fine) and copies its path into buffer. Returns
// the path length, or 0 after logging when the buffer is too small (it needs the length + 1)
// or the directory cannot be made.
DWORD GetTempPath(DWORD size, char* buffer);
// (directory, prefix, number, buffer of 4096 bytes): "%s/%s%u.$$$"; number 0 is replaced by
// the low 32 bits of the nanosecond clock (never 0). Returns the number used. No file is
// created.
UINT GetTempFileName(const char* directory, const char* prefix, UINT number, char* buffer);
// The name "<temporary directory>/tmp_<n>.$$$" with n from the nanosecond clock; no file is
// created; "" when GetTempPath fails.
CString CreateTempFile();

constexpr DWORD kTempFileNameSize = 4096;
