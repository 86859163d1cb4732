// Replacing every occurrence of a text in a standard string.
#pragma once

#include <string>

namespace str {

// Every occurrence of `from` replaced by `to`, left to right; the search goes on after each
// replacement. An empty `from` leaves the text unchanged.
std::string Replace(const std::string& text, const std::string& from, const std::string& to);

}  // namespace str
