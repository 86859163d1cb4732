// printf into a standard string.
#pragma once

#include <string>

namespace str {

// Formats into 1024 bytes first and grows to the reported length, up to 2 MiB; a result
// that would be longer, or a format that keeps failing, gives the format text itself.
template <typename CharT>
std::basic_string<CharT> Format(const CharT* format, ...);

template <>
std::string Format<char>(const char* format, ...);

}  // namespace str
