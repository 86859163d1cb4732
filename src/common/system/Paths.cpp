/*
 * Normalizes the trailing separator of paths and registry keys in place, tests whether a file
 * opens for reading, and answers the Windows directory query with an empty string.
 */
#include "common/system/Paths.h"

#include <cstdio>

namespace {
// Yields '\0' for an empty string, so callers may test the last character without checking the
// length first.
char Last(const CString& s) { return s.IsEmpty() ? '\0' : s[s.GetLength() - 1]; }
}  // namespace

void AppendTrailingSlash(CString& path) {
  if (path.IsEmpty() || Last(path) == '/') return;
  if (Last(path) == '\\')
    path.SetAt(path.GetLength() - 1, '/');
  else
    path += '/';
}

void AppendTrailingBackslash(CString& path) {
  if (!path.IsEmpty() && Last(path) != '/') path += '/';
}

void AppendRegistryBackslash(CString& key) {
  if (!key.IsEmpty() && Last(key) != '\\') key += '\\';
}

void RemoveTrailingBackslash(CString& path) {
  if (Last(path) == '/') path.Delete(path.GetLength() - 1, 1);
}

int FileExists(const char* path) {
  if (!path) return 0;
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  fclose(f);
  return 1;
}

CString GetWindowsDir() { return CString(); }
