// Case-insensitive comparisons of texts and byte runs.
#pragma once

// strncasecmp of at most n characters.
int StrCmpNI(const char* a, const char* b, int n);
// Compares n bytes with A-Z taken as a-z: 0 when equal, else the difference of the first
// differing bytes as they are (not lower-cased). n = 0 gives 0.
int memicmp(const void* a, const void* b, unsigned long n);
int _memicmp(const void* a, const void* b, unsigned long n);
