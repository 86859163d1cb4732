// ODBC connection strings: "KEY=value;KEY={value with ; and }} inside};". Keys compare
// without regard to case ("Database" and "DATABASE" are one key); a later key wins.
#pragma once

#include <map>
#include <string>

namespace sqlstandin {

class ConnectionString {
 public:
  explicit ConnectionString(const std::string& text);
  // The value of a key, "" when absent.
  std::string Get(const std::string& key) const;
  bool Has(const std::string& key) const;

 private:
  std::map<std::string, std::string> m_values;  // upper-case key -> value
};

}  // namespace sqlstandin
