// Case-insensitive searches over raw request bytes (not NUL-terminated).
#pragma once

// Position just after the first occurrence of text at or after start; -1 when not found, for
// a null buffer or text, or a length below 1. A text without letters is matched byte for byte.
long SearchStringPos(const unsigned char* buffer, long length, const char* text, long start);
// The same searching backwards from the end: the position just after the last occurrence that
// begins at or after start.
long ReverseSearchStringPos(const unsigned char* buffer, long length, const char* text, long start);
