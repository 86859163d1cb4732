#include "TSqlLike.h"

#include <cwctype>
#include <vector>

namespace sqlstandin {

namespace {

// UTF-8 to code points; a byte that is not valid UTF-8 stands for itself.
std::vector<char32_t> Decode(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || (n > 0 && i + size_t(n) >= s.size())) {
      out.push_back(c);
      ++i;
      continue;
    }
    char32_t cp = n == 0 ? c : c & (0x3F >> n);
    bool ok = true;
    for (int k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back(c);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += size_t(n) + 1;
  }
  return out;
}

char32_t Fold(char32_t c) { return char32_t(std::towlower(wint_t(c))); }

// Matches a "[...]" set starting at p[i] (the "["); sets end to the index after "]".
// Returns false with end = i when the bracket is not closed (then "[" is a plain character).
bool MatchSet(const std::vector<char32_t>& p, size_t i, char32_t c, size_t& end, bool& matched) {
  size_t j = i + 1;
  bool negate = j < p.size() && p[j] == U'^';
  if (negate) ++j;
  bool any = false;
  size_t first = j;
  while (j < p.size() && (p[j] != U']' || j == first)) {
    if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
      if (Fold(c) >= Fold(p[j]) && Fold(c) <= Fold(p[j + 2])) any = true;
      j += 3;
    } else {
      if (Fold(c) == Fold(p[j])) any = true;
      ++j;
    }
  }
  if (j >= p.size()) {
    end = i;
    return false;
  }
  end = j + 1;
  matched = any != negate;
  return true;
}

// Whether one pattern element at p[pi] matches c; next is the index after the element.
bool MatchOne(const std::vector<char32_t>& p, size_t pi, char32_t c, size_t& next) {
  if (p[pi] == U'_') {
    next = pi + 1;
    return true;
  }
  if (p[pi] == U'[') {
    bool matched = false;
    if (MatchSet(p, pi, c, next, matched)) return matched;
  }
  next = pi + 1;
  return Fold(p[pi]) == Fold(c);
}

// The usual wildcard walk: on a mismatch, let the last "%" take one more character.
bool Match(const std::vector<char32_t>& p, const std::vector<char32_t>& t) {
  const size_t none = size_t(-1);
  size_t pi = 0, ti = 0, starP = none, starT = 0;
  while (ti < t.size()) {
    size_t next;
    if (pi < p.size() && p[pi] == U'%') {
      starP = ++pi;
      starT = ti;
    } else if (pi < p.size() && MatchOne(p, pi, t[ti], next)) {
      pi = next;
      ++ti;
    } else if (starP != none) {
      pi = starP;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'%') ++pi;
  return pi == p.size();
}

}  // namespace

bool TSqlLike(const std::string& pattern, const std::string& text) {
  return Match(Decode(pattern), Decode(text));
}

}  // namespace sqlstandin
