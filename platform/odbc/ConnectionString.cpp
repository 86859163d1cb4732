/*
 * Splits an ODBC connection string into key/value pairs, walking it left to right from one ';' to
 * the next. Keys are trimmed and upper-cased, and Get and Has upper-case their argument too, so
 * any spelling matches. A value in braces runs to the first single '}', with '}}' standing for one
 * '}', so it may hold ';'.
 */
#include "ConnectionString.h"

#include <cctype>

namespace sqlstandin {

namespace {

std::string Upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

ConnectionString::ConnectionString(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t eq = text.find('=', i);
    size_t semi = text.find(';', i);
    // A segment with no '=' before its ';' is skipped whole; for example, "junk;DSN=x" keeps only
    // DSN.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      if (semi == std::string::npos) break;  // a trailing fragment without "=" is ignored
      i = semi + 1;
      continue;
    }
    std::string key = Upper(Trim(text.substr(i, eq - i)));
    size_t v = eq + 1;
    while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
    std::string value;
    if (v < text.size() && text[v] == '{') {
      size_t j = v + 1;
      for (; j < text.size(); ++j) {
        if (text[j] == '}') {
          if (j + 1 < text.size() && text[j + 1] == '}') {
            value.push_back('}');
            ++j;
            continue;
          }
          break;
        }
        value.push_back(text[j]);
      }
      // Text between the closing brace and the next ';' is dropped. An unclosed brace takes the
      // rest of the string as the value.
      size_t next = text.find(';', j);
      i = next == std::string::npos ? text.size() : next + 1;
    } else {
      size_t end = text.find(';', v);
      value = Trim(text.substr(v, end == std::string::npos ? std::string::npos : end - v));
      i = end == std::string::npos ? text.size() : end + 1;
    }
    // An empty key, as in "=x;", is dropped. A repeated key overwrites the earlier one, so the
    // last one wins.
    if (!key.empty()) m_values[key] = value;
  }
}

std::string ConnectionString::Get(const std::string& key) const {
  auto it = m_values.find(Upper(key));
  return it == m_values.end() ? std::string() : it->second;
}

bool ConnectionString::Has(const std::string& key) const { return m_values.count(Upper(key)) != 0; }

}  // namespace sqlstandin
