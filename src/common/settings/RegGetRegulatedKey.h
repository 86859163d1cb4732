// Key path regulation: the one spelling of a key path under which the store and the cache
// know it, whatever the caller's case, trailing backslash or "SOFTWARE\QRT Tech\" prefix.
#pragma once

#include "compat/strings/CString.h"

// Upper-cased, ending in "\" (unless empty), and with everything up to and including
// "QRT TECH\" dropped when that marker occurs after the first character:
// "SOFTWARE\QRT Tech\Orvex DVR\Channel1" -> "ORVEX DVR\CHANNEL1\".
CString RegGetRegulatedKey(const char* key);
