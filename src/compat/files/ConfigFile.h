// The key=value (INI-style) configuration reader of the installation's config files.
#pragma once

#include <string>
#include <utility>
#include <vector>

// (file, requested keys with their defaults) to the keys in the requested order, each with
// the file's value or its default. Keys are "section.name" for names under a "[section]".
// Keys in the file that were not requested are ignored. A '#' starts a comment anywhere on a
// line, values included. A file that cannot be read throws the Boost.Program_options
// exception; a malformed one a std::runtime_error naming the file (and the line, when one
// line is at fault). Both are std::exception based.
std::vector<std::pair<std::string, std::string>> ReadFromConfigFile(
    const std::string& file, const std::vector<std::pair<std::string, std::string>>& keys);
