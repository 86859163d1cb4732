// Bitmap resources read from files.
#pragma once

#include "compat/system/Win32Types.h"

// The bitmap file at path without its 14-byte file header, in a malloc'ed buffer the caller
// frees. FALSE, with data null, when the file cannot be opened or read, is no longer than
// its header, or memory runs out.
BOOL GetResourceImage(unsigned char*& data, const char* path);
