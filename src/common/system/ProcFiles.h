// Reading the kernel's /proc files. Every path is an absolute path of the machine and is
// opened through RedirectPath, so a test root can stand in for /proc.
#pragma once

#include <string>

// The whole file (at most 1 MiB); false when it cannot be opened or read.
bool ReadProcFile(const std::string& absolutePath, std::string& text);

// A non-negative decimal at text[pos] (after blanks and tabs); false when there is none or
// it does not fit in 62 bits. pos moves past the digits.
bool ParseProcNumber(const std::string& text, size_t& pos, unsigned long long& value);

// The number on the line that begins with key ("MemTotal:" in "MemTotal:  1024 kB"); false
// when no line begins with it or no number follows.
bool ProcKeyValue(const std::string& text, const char* key, unsigned long long& value);
