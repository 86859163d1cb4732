/*
 * Case-insensitive searches over a length-bounded byte buffer, forwards and backwards. Both return
 * the index just past the match, so a caller reads the value after it.
 */
#include "server/http/SearchStringPos.h"

#include <cctype>
#include <cstring>

namespace {

bool MatchesAt(const unsigned char* buffer, long at, const char* text, long textLength) {
  for (long i = 0; i < textLength; ++i) {
    if (tolower(buffer[at + i]) != tolower(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

long SearchStringPos(const unsigned char* buffer, long length, const char* text, long start) {
  if (!buffer || !text || length < 1) return -1;
  long textLength = static_cast<long>(strlen(text));
  if (start < 0) start = 0;
  // An empty text matches at start itself: start 5 in a 10-byte buffer returns 5.
  if (textLength == 0) return start <= length ? start : -1;
  for (long at = start; at + textLength <= length; ++at) {
    if (MatchesAt(buffer, at, text, textLength)) return at + textLength;
  }
  return -1;
}

long ReverseSearchStringPos(const unsigned char* buffer, long length, const char* text, long start) {
  if (!buffer || !text || length < 1) return -1;
  long textLength = static_cast<long>(strlen(text));
  if (start < 0) start = 0;
  // Beginning at length - textLength keeps every compare inside the buffer: with length 10 and
  // text "ab", positions 8 down to start are tried.
  for (long at = length - textLength; at >= start; --at) {
    if (MatchesAt(buffer, at, text, textLength)) return at + textLength;
  }
  return -1;
}
