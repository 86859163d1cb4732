// The "[V2]" ROT14 scrambling of stored passwords (camera passwords, the certificate
// password). It hides text from a casual look; it is not a cipher.
#pragma once

#include "compat/strings/CString.h"

// "[V2]" then "%02X" of (signed char)byte + 14 for each byte; a null text gives "[V2]".
// Printable ASCII (32..126) survives a round trip; other bytes do not.
CString ROT14Encode(const char* text);
// "[V2]" at position 0: ROT14DecodeV2 of the rest; otherwise ROT14DecodeV1 of the whole.
CString ROT14Decode(const char* text);
// Pairs of hex digits; an incomplete final pair is ignored.
CString ROT14DecodeV2(const char* text);
// The oldest form: each byte shifted back by 14 as it is. A null text gives "".
CString ROT14DecodeV1(const char* text);
