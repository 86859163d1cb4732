/*
 * Finds the key with SearchStringPos, which returns the index after it, then takes bytes while
 * each is in allowed, stopping at a NUL or at length.
 */
#include "server/http/ParserString.h"

#include <cstring>

#include "server/http/SearchStringPos.h"

CString ParserString(const unsigned char* buffer, long length, const char* key, const char* allowed) {
  long at = SearchStringPos(buffer, length, key, 0);
  if (at < 0 || !allowed) return CString();
  long end = at;
  while (end < length && buffer[end] != '\0' && strchr(allowed, buffer[end])) ++end;
  return CString(reinterpret_cast<const char*>(buffer) + at, static_cast<int>(end - at));
}
