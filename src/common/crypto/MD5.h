// MD5 digests by the program's own routine (RFC 1321): the recording index check uses the
// four words, passwords and HTTP digests the 32 upper-case hex digits.
#pragma once

#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"

// Fills digest[0..3] with the words A, B, C, D of the MD5 of the data. The message length
// enters the padding as length x 8 taken modulo 2^32, as stored index files were written:
// equal to standard MD5 for inputs below 512 MiB.
void HashBuffer(unsigned char* data, unsigned int length, unsigned int* digest);

// HashBuffer over strlen(text) bytes.
void HashPassword(const char* text, unsigned int* digest);
// 32 upper-case hex digits of the digest, bytes in MD5 order. A null text hashes as empty.
CString HashPassword(const char* text);
CString HashHTTP(const char* text);

// Word A of the digest of "%d" of the value's low 32 bits.
int HashNumber(long value);

// The four words as 16 bytes, each word least significant byte first.
void MD5_Encode(const unsigned int* words, unsigned char* out);
