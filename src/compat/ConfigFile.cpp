#include "compat/ConfigFile.h"

#include <boost/program_options.hpp>
#include <fstream>
#include <set>

namespace po = boost::program_options;

std::vector<std::pair<std::string, std::string>> ReadFromConfigFile(
    const std::string& file, const std::vector<std::pair<std::string, std::string>>& keys) {
  po::options_description options;
  std::set<std::string> declared;
  for (const auto& [key, defaultValue] : keys)
    if (declared.insert(key).second)
      options.add_options()(key.c_str(), po::value<std::string>()->default_value(defaultValue), "");

  // Opened here rather than by the library so that a file that opens but cannot be read (a
  // directory, an I/O error) is refused like a missing one instead of giving every default.
  std::ifstream in(file);
  if (!in) throw po::reading_file(file.c_str());
  po::variables_map values;
  po::store(po::parse_config_file(in, options, true), values);
  if (in.bad()) throw po::reading_file(file.c_str());
  po::notify(values);

  std::vector<std::pair<std::string, std::string>> result;
  result.reserve(keys.size());
  for (const auto& [key, defaultValue] : keys) {
    auto it = values.find(key);
    result.emplace_back(key, it != values.end() ? it->second.as<std::string>() : defaultValue);
  }
  return result;
}
