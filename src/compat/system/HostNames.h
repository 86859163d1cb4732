// The machine's, a client's and the effective user's names.
#pragma once

#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"

// The name in /etc/hostname (at most 30 bytes read). With n bytes read and *size >= n + 1:
// the name without its line end, *size = n, TRUE. Otherwise FALSE with the last error 2 (no
// file), 30 (empty) or 111 (*size set to the n + 1 needed).
BOOL GetComputerName(char* buffer, DWORD* size);
// The host name a reverse lookup gives for a dotted IPv4 text, or "".
CString ResolveClientName(const char* ipText);
// The effective user's login name, or "".
CString GetCurrentUser();
