#include "compat/strings/WildCardMatch.h"

BOOL WildCardMatch(const char* text, const char* pattern) {
  if (!text || !pattern) return FALSE;
  const char* t = text;
  const char* p = pattern;
  // Only the most recent '*' is ever retried: an earlier star can absorb nothing that the
  // later one could not, so backtracking further never finds another match.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*t) {
    if (*p == '*') {
      star = p++;
      resume = t;
    } else if (*p && (*p == '?' || *p == *t)) {
      ++p;
      ++t;
    } else if (star) {
      p = star + 1;
      t = ++resume;
    } else {
      return FALSE;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}
