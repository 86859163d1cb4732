/*
 * Builds a new string from the unmatched pieces and the replacements.
 */
#include "common/util/StrReplace.h"

namespace str {

std::string Replace(const std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  std::string result;
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    result.append(text, pos, hit - pos);
    result += to;
    // The search resumes in the original text, so Replace("aaa", "aa", "b") gives "ba".
    pos = hit + from.size();
  }
  result.append(text, pos, std::string::npos);
  return result;
}

}  // namespace str
