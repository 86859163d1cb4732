/*
 * Case-insensitive comparisons: counted text goes through strncasecmp, byte runs through an
 * ASCII-only fold that ignores the locale.
 */
#include "compat/strings/ByteCompare.h"

#include <strings.h>

namespace {
inline unsigned char AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
}  // namespace

// A count of zero or less gives 0 without reading either pointer.
int StrCmpNI(const char* a, const char* b, int n) { return n <= 0 ? 0 : strncasecmp(a, b, (size_t)n); }

int memicmp(const void* a, const void* b, unsigned long n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (unsigned long i = 0; i < n; ++i)
    if (AsciiLower(x[i]) != AsciiLower(y[i])) return (int)x[i] - (int)y[i];
  return 0;
}

int _memicmp(const void* a, const void* b, unsigned long n) { return memicmp(a, b, n); }
