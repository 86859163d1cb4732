// Connection strings as they may be shown in a log: with the password hidden.
#pragma once

#include "compat/strings/CString.h"

// The connection string with the value of every "PWD" attribute (any case, braced or not)
// replaced by "*****"; the rest unchanged. A null text gives "".
CString MaskConnectionString(const char* connectionString);
