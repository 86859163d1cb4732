// The recorder's installation directory.
#pragma once

#include "compat/strings/CString.h"

// "/opt/Dunmere/ORVEX/" (as on the recorder: open what lies below it through RedirectPath).
// The argument is not used.
CString GetAppPath(int unused = 0);
