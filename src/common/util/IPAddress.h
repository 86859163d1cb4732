// IPv4 addresses as dotted text and as a 32-bit number, first component most significant
// ("10.1.2.3" is 0x0A010203), the form the relay messages carry.
#pragma once

#include "compat/strings/CString.h"

// Each '.'-separated piece read with strtoul base 0 ("0x10" hex, "010" octal) and shifted in;
// more than four pieces shift the first ones out; "" or null gives 0.
unsigned int IPString2Uint(const char* text);
CString IPUint2String(unsigned int value);
