#include "compat/files/ConfigFile.h"

#include <boost/program_options.hpp>
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace po = boost::program_options;

namespace {

// The library takes '#' anywhere on a line as the start of a comment, which would cut a
// password such as "8#jmh29tbx" short. Only a line whose first non-blank character is '#'
// is a comment here: any other '#' is hidden from the parser and given back in the values.
constexpr char kHiddenHash = '\x1F';

// Also refuses a line that is neither blank, a comment, a section nor key=value, with its
// number: the library's own message for it is never built, since its text substitution
// loops for ever on a line that holds its placeholder.
std::string HideInlineHashes(std::istream& in, const std::string& file) {
  std::string text, line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    size_t first = line.find_first_not_of(" \t\r");
    size_t last = line.find_last_not_of(" \t\r");
    const bool comment = first != std::string::npos && line[first] == '#';
    const bool section = first != std::string::npos && line[first] == '[' && line[last] == ']';
    if (first != std::string::npos && !comment && !section && line.find('=') == std::string::npos)
      throw std::runtime_error(file + ": line " + std::to_string(number) + " is not a key=value line");
    if (!comment) std::replace(line.begin(), line.end(), '#', kHiddenHash);
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace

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
  std::istringstream text(HideInlineHashes(in, file));
  if (in.bad()) throw po::reading_file(file.c_str());
  po::variables_map values;
  try {
    po::store(po::parse_config_file(text, options, true), values);
    po::notify(values);
  } catch (const po::error&) {
    // Not its what(): see HideInlineHashes.
    throw std::runtime_error(file + ": not a valid key=value file");
  }

  std::vector<std::pair<std::string, std::string>> result;
  result.reserve(keys.size());
  for (const auto& [key, defaultValue] : keys) {
    auto it = values.find(key);
    std::string value = it != values.end() ? it->second.as<std::string>() : defaultValue;
    std::replace(value.begin(), value.end(), kHiddenHash, '#');
    result.emplace_back(key, value);
  }
  return result;
}
