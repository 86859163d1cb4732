// New GUIDs as upper-case text.
#pragma once

#include "compat/strings/CString.h"

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (36 characters).
CString GenerateGUID();
// The same without the fourth hyphen (35 characters), the form of the audit records.
CString GenerateGUIDEx();
