// Where a recording's index file lives: the recording's name with the extension ".Idx" in
// an "Index" directory beside it ("/media/cam01/2024.mjp" -> "/media/cam01/Index/2024.Idx").
#pragma once

#include "compat/strings/CString.h"

// "" for a null name, a name without '/' or one whose only '/' is the first character. A
// name without an extension gets none; a '.' in a directory name is not an extension.
CString GetIndexFileNameFromMJPGFileName(CString* fileName);
