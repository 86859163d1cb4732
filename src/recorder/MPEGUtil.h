// MPEG start-code helpers.
#pragma once

#include "compat/Win32Types.h"

// The first offset i (stepping by one byte from 0 while i < n - 4) at which the four bytes
// read big-endian equal code; n when there is none.
int MPEGFindNextCode(const unsigned char* buffer, int n, DWORD code);

// Crops one channel pair out of a multi-channel MPEG picture, in place, and returns the new
// length. A mask whose four low bits are all set leaves the picture whole. The picture is
// 576-line when it holds the slice start code 00 00 01 24, else 480-line. A mask below 4 cuts
// from the first 00 00 01 11 (480) / 14 (576) up to the first 00 00 01 1E (480) / 24 (576);
// a mask of 4 or more with its two low bits clear cuts from the first 00 00 01 01 up to the
// first 00 00 01 0F (480) / 12 (576). A cut needs both codes, the first before the second.
unsigned int MPEGEditFrame(unsigned char* buffer, unsigned int n, long mask);
