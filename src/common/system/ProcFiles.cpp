/*
 * Reads /proc text files whole and pulls decimal figures out of them. ReadProcFile supplies the
 * text, ProcKeyValue finds the line that starts with a key, and ParseProcNumber reads the number
 * after it. The numbers are capped at 2^62, so callers can add or scale them without overflow.
 */
#include "common/system/ProcFiles.h"

#include <cstdio>
#include <cstring>

#include "compat/system/Redirect.h"

namespace {
constexpr size_t kMaxProcFile = 1 << 20;
// Figures beyond this are no real counters; refusing them keeps every later product in range.
constexpr unsigned long long kMaxProcNumber = 1ull << 62;
}  // namespace

bool ReadProcFile(const std::string& absolutePath, std::string& text) {
  text.clear();
  FILE* f = fopen(RedirectPath(absolutePath).c_str(), "r");
  if (!f) return false;
  // /proc files report a size of 0: read until the end.
  char buffer[4096];
  bool ok = true;
  // The size is checked before each read, so the text can grow past 1 MiB by up to one buffer
  // (4095 bytes) before the loop stops.
  while (text.size() < kMaxProcFile) {
    const size_t n = fread(buffer, 1, sizeof buffer, f);
    text.append(buffer, n);
    // A short read means end of file or an error; ferror tells the two apart, so only a real error
    // makes the result false.
    if (n < sizeof buffer) {
      ok = !ferror(f);
      break;
    }
  }
  fclose(f);
  if (text.size() > kMaxProcFile) text.resize(kMaxProcFile);
  return ok;
}

bool ParseProcNumber(const std::string& text, size_t& pos, unsigned long long& value) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
  unsigned long long v = 0;
  bool tooBig = false;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    // (kMaxProcNumber - 9) / 10 keeps v * 10 + 9 at or below 2^62. Once that bound trips, the
    // remaining digits are still consumed, so pos still ends past the whole number.
    if (v > (kMaxProcNumber - 9) / 10) tooBig = true;
    if (!tooBig) v = v * 10 + (unsigned)(text[pos] - '0');
  }
  if (tooBig) return false;
  value = v;
  return true;
}

bool ProcKeyValue(const std::string& text, const char* key, unsigned long long& value) {
  const size_t keyLength = strlen(key);
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    if (lineEnd - lineStart >= keyLength && text.compare(lineStart, keyLength, key) == 0) {
      size_t pos = keyLength;
      // pos starts just after the key inside the cut-out line, so the number must follow on that
      // same line.
      return ParseProcNumber(text.substr(lineStart, lineEnd - lineStart), pos, value);
    }
    lineStart = lineEnd + 1;
  }
  return false;
}
