// The current local time as text.
#pragma once

#include "compat/CString.h"

// "%m/%d/%y %H:%M:%S" of the local time.
CString GetNowString();
