// Values written into a procedure call's argument list.
#pragma once

#include "compat/strings/CString.h"

// "%ld, " or, without the comma flag, "%ld".
CString QuoteString(long value, int comma);
// "N'%s', " or "N'%s'"; the text as it is.
CString QuoteString(CString value, int comma);
