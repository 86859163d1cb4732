/*
 * Splits a '/' path at its last slash and the last dot after it, copying each span into the
 * optional outputs, cut to fit.
 */
#include "compat/files/SplitPath.h"

#include <cstring>

namespace {

void CopyPart(char* out, size_t capacity, const char* begin, const char* end) {
  if (!out) return;
  size_t n = (size_t)(end - begin);
  // Room is kept for the terminator: 300 name characters into _MAX_FNAME keep 255.
  if (n > capacity - 1) n = capacity - 1;
  memcpy(out, begin, n);
  out[n] = '\0';
}

}  // namespace

void _splitpath(const char* path, char* drive, char* dir, char* name, char* ext) {
  if (!path) path = "";
  const char* end = path + strlen(path);
  const char* slash = strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  const char* dot = strrchr(base, '.');
  const char* nameEnd = dot ? dot : end;

  CopyPart(drive, _MAX_DRIVE, path, path);
  CopyPart(dir, _MAX_DIR, path, base);
  CopyPart(name, _MAX_FNAME, base, nameEnd);
  CopyPart(ext, _MAX_EXT, nameEnd, end);
}
