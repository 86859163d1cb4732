/*
 * Formats printf-style text into a standard string, retrying with a larger buffer when the first
 * one is too small.
 */
#include "common/util/StrFormat.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
constexpr size_t kFirstSize = 1024;
constexpr size_t kMaxSize = 0x200000;  // 2 MiB
}  // namespace

namespace str {

template <>
std::string Format<char>(const char* format, ...) {
  if (!format) return std::string();
  std::vector<char> buffer(kFirstSize);
  for (;;) {
    va_list args;
    // vsnprintf consumes the argument list, so each attempt starts it afresh.
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = vsnprintf(buffer.data(), buffer.size(), format, args);
#pragma GCC diagnostic pop
    va_end(args);
    if (n >= 0 && (size_t)n < buffer.size()) return std::string(buffer.data(), (size_t)n);
    // A 1500-character result reports 1500, so the second try uses 1501 bytes; an error doubles
    // the buffer instead.
    size_t next = n >= 0 ? (size_t)n + 1 : buffer.size() * 2;
    if (next > kMaxSize) return std::string(format);
    buffer.assign(next, '\0');
  }
}

}  // namespace str
