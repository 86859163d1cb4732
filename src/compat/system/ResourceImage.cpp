/*
 * Reads a bitmap file into a malloc'ed buffer without its 14-byte file header, sizing the buffer
 * from fstat. Each failure logs, releases what was taken and closes the file, leaving data null.
 */
#include "compat/system/ResourceImage.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "compat/system/Logger.h"

namespace {
constexpr long kFileHeaderSize = 14;  // BITMAPFILEHEADER
}  // namespace

BOOL GetResourceImage(unsigned char*& data, const char* path) {
  data = nullptr;
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) {
    ORVEX_LOG_E("Could not open %s", path ? path : "(null)");
    return FALSE;
  }
  struct stat st{};
  const long size = fstat(fileno(f), &st) == 0 ? (long)st.st_size : -1;
  // A file that holds no more than the header has no picture (and no negative length).
  if (size <= kFileHeaderSize) {
    ORVEX_LOG_E("empty file %s", path);
    fclose(f);
    return FALSE;
  }
  // For example, a 1078-byte file gives 1064 bytes, read from offset 14; a short read counts as an
  // error.
  const size_t length = (size_t)(size - kFileHeaderSize);
  unsigned char* buffer = (unsigned char*)malloc(length);
  if (!buffer) {
    ORVEX_LOG_E("no memo for %s", path);
    fclose(f);
    return FALSE;
  }
  if (fseek(f, kFileHeaderSize, SEEK_SET) != 0 || fread(buffer, 1, length, f) != length) {
    ORVEX_LOG_E("read error for %s", path);
    free(buffer);
    fclose(f);
    return FALSE;
  }
  fclose(f);
  data = buffer;
  return TRUE;
}
