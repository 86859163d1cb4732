/*
 * Copies a connection string attribute by attribute, masking password values. The key runs up to
 * '=', and the value runs to the next ';' or past a braced value. The value is replaced when its
 * trimmed, upper-cased key is PWD or PASSWORD. Text before a ';' that comes ahead of any '=' is
 * copied unchanged.
 */
#include "common/database/ConnectionStringMask.h"

#include <cctype>
#include <string>

namespace {

// Spaces and tabs around the key are ignored, and the match does not depend on case, so " pwd "
// matches. A blank key never matches.
bool IsPasswordKey(const std::string& key) {
  size_t b = key.find_first_not_of(" \t");
  size_t e = key.find_last_not_of(" \t");
  if (b == std::string::npos) return false;
  std::string k = key.substr(b, e - b + 1);
  for (char& c : k) c = char(std::toupper(static_cast<unsigned char>(c)));
  return k == "PWD" || k == "PASSWORD";
}

}  // namespace

CString MaskConnectionString(const char* connectionString) {
  if (!connectionString) return CString();
  const std::string in(connectionString);
  std::string out;
  size_t pos = 0;
  while (pos < in.size()) {
    // key = everything up to '=' (or the end of the attribute)
    size_t eq = in.find('=', pos);
    size_t semi = in.find(';', pos);
    // An attribute with no '=' before its ';' (or before the end of the text) is copied through
    // that ';'.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      size_t end = semi == std::string::npos ? in.size() : semi + 1;
      out.append(in, pos, end - pos);
      pos = end;
      continue;
    }
    const std::string key = in.substr(pos, eq - pos);
    out.append(in, pos, eq + 1 - pos);
    size_t v = eq + 1;
    size_t valueEnd;  // one past the value
    size_t ws = in.find_first_not_of(" \t", v);
    // A value is braced when its first character after blanks is '{'. For example, in
    // "PWD={a}}b};X=1" the doubled "}}" is skipped, the value ends at the last '}', and the output
    // is "PWD=*****;X=1".
    if (ws != std::string::npos && in[ws] == '{') {
      // A braced value runs to the "}" that is not doubled.
      size_t p = ws + 1;
      valueEnd = in.size();
      while (p < in.size()) {
        if (in[p] == '}') {
          if (p + 1 < in.size() && in[p + 1] == '}') {
            p += 2;
            continue;
          }
          valueEnd = p + 1;
          break;
        }
        ++p;
      }
      // Anything between the closing brace and the next ';' also counts as part of the value.
      size_t s = in.find(';', valueEnd);
      valueEnd = s == std::string::npos ? in.size() : s;
    } else {
      valueEnd = semi == std::string::npos ? in.size() : semi;
    }
    if (IsPasswordKey(key)) out += "*****";
    else out.append(in, v, valueEnd - v);
    pos = valueEnd;
    // Each ';' that ends a value is copied as it is, so the attributes after it keep their
    // separators.
    if (pos < in.size()) {  // the ';'
      out += ';';
      ++pos;
    }
  }
  return CString(out.c_str());
}
