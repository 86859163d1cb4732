// Trailing separators of paths and registry keys, and file presence.
#pragma once

#include "compat/strings/CString.h"

// Empty: unchanged; a final '/' kept; a final '\' becomes '/'; otherwise '/' appended.
void AppendTrailingSlash(CString& path);
// '/' appended unless empty or already ending in '/' (the separator of this platform).
void AppendTrailingBackslash(CString& path);
// '\' appended unless empty or already ending in '\' (registry key paths).
void AppendRegistryBackslash(CString& key);
// One final '/' removed.
void RemoveTrailingBackslash(CString& path);

// 1 when the file opens for reading.
int FileExists(const char* path);
// There is no Windows directory: "".
CString GetWindowsDir();
