// The current local time as text.
#pragma once

#include "compat/strings/CString.h"

// "%m/%d/%y %H:%M:%S" of the local time.
CString GetNowString();
