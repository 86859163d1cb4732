// The idle-state text shown where no activity is going on.
#pragma once

#include "compat/strings/CString.h"

// "Idle".
CString GetIdleMessage();
