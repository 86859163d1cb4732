// The relay substitution: a fixed byte permutation (and its inverse) shared by both ends of
// the relay link. It carries the session key's wire form, relayed payloads whose messages
// select it, and the client side of continuous mode.
#pragma once

#include "compat/system/Win32Types.h"

// Maps len bytes of in through the encrypt table into out (in == out is allowed).
void NATEncrypt(const unsigned char* in, int len, unsigned char* out);
// Maps len bytes of in through the decrypt table (the inverse) into out.
void NATDecrypt(const unsigned char* in, int len, unsigned char* out);
