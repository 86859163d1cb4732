// Runs a command and captures its standard output.
#pragma once

#include "compat/system/Win32Types.h"

// Runs `command` (split at blanks and tabs into at most 31 words, up to the first CR or LF;
// the first word is looked up on PATH; no shell) and reads its standard output into out.
// *size is the buffer's size on entry and the number of bytes read on return; the text in
// out is always NUL-terminated, so at most *size - 1 bytes of it are kept: longer output
// wraps and overwrites the beginning of the buffer. Reading ends at end of output, or early
// once stopMarker (when given) has been read or a read ends with a NUL byte. The child is
// always reaped. TRUE when the output fitted; FALSE when it did not, when the command could
// not be run, or on a read error.
//
// With timeoutMs >= 0 the whole run is bounded: the command runs in a process group of its
// own, and the group is killed and reaped once the time is up. When the output has not been
// read to its end (or marker) by then, this is logged and the result is FALSE. When it has,
// the result is that of an unbounded run (TRUE when the output fitted), even if the command
// itself had not ended and was killed.
BOOL RunProcess(const char* command, char* out, int* size, const char* stopMarker, int timeoutMs = -1);
