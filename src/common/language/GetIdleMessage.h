// The idle-state text shown where no activity is going on.
#pragma once

#include "compat/CString.h"

// "Idle".
CString GetIdleMessage();
