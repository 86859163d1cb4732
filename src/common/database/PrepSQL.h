// Text pasted into SQL: single quotes doubled.
#pragma once

#include "compat/strings/CString.h"

// Every "'" of the string replaced by "''", in place; returns the same string.
CString& PrepSQL(CString& text);
// A new string with every "'" doubled (null gives "").
CString PrepSQL(const char* text);
