// The byte text of "hex:" and "hex(7):" registry values: two lower-case hex digits a byte,
// separated by commas ("0a,ff").
#pragma once

#include "compat/strings/CString.h"

// out = the bytes of in (all GetLength() of them) as "%02x" joined by ",".
void EncodeCommaDelimitedHexString(CString& out, const CString& in);
// out = one byte per comma-separated piece (its low byte, read with "%x"); empty pieces are
// skipped and a piece that does not parse gives a zero byte.
void DecodeCommaDelimitedHexString(CString& out, const CString& in);
