// The value after a key in raw request bytes.
#pragma once

#include "compat/strings/CString.h"

// Finds key (SearchStringPos) and returns the run of bytes after it that are all characters
// of allowed; empty when the key is missing, nothing follows or the first byte is not allowed.
CString ParserString(const unsigned char* buffer, long length, const char* key, const char* allowed);
