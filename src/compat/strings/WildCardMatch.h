// Whole-text wildcard matching: '*' matches any run of characters (also none), '?' exactly
// one; every other character matches itself (case-sensitive).
#pragma once

#include "compat/system/Win32Types.h"

// TRUE when the whole text matches the pattern; an empty pattern matches only the empty
// text; a null argument matches nothing. Time grows with text length x pattern length at
// worst, never exponentially.
BOOL WildCardMatch(const char* text, const char* pattern);
