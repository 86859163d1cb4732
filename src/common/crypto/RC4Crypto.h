// The access-token decoder: RC4 keyed by the key's characters themselves (no MD5) over a
// hex text, with the token scheme's twist that a byte equal to its key-stream byte is kept.
#pragma once

#include "compat/strings/CString.h"

// (hex text, key) to the plain text up to its first zero byte. An empty key gives "".
CString RC4Crypto(CString hexText, CString key);
