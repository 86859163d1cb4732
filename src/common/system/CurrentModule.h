// Where the running executable lives (the target of /proc/self/exe).
#pragma once

#include "compat/strings/CString.h"

// The directory with its final '/'; "" when the link cannot be read or is 4096 bytes or longer.
CString GetCurrentModuleDirectory();
// The file name after the last '/' (all of it without one); "" on failure.
CString GetCurrentModuleName();
