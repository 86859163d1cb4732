// MPEG start-code helpers. Every function is given the number of bytes it may read.
#pragma once

#include "compat/system/Win32Types.h"

enum eFrameType : int;

// The four bytes at offset i read big-endian; 0 when they do not all lie below n.
DWORD MPEGGetCode(const unsigned char* buffer, int n, int i);
// Writes the start code 00 00 01 code.
void MPEGSetCode(unsigned char* buffer, unsigned char code);
// At the first picture start code 00 00 01 00 found at a multiple of 4 below n: coding type 1
// gives 5 (key), 2 gives 2 (P), 3 gives 3 (B), 0 gives 0; no picture gives 0.
eFrameType MPEGCheckFrameType(const unsigned char* buffer, int n);
// The 10-bit temporal reference at that picture start code; 0 when there is none.
int MPEGGetTemproalRef(const unsigned char* buffer, int n);

// The first offset i (stepping by one byte from 0 while i < n - 4) at which the four bytes
// read big-endian equal code; n when there is none.
int MPEGFindNextCode(const unsigned char* buffer, int n, DWORD code);
// The offset of the first 00 00 01 at or after from with a byte after it, code set to that
// byte; -1 (code 255) when there is none.
int MPEGFindNextHeader(const unsigned char* buffer, int n, int from, int& code);
// For a program stream (00 00 01 BA) holding a picture: the length of its first pack (the
// offset of the next pack start at a multiple of 4, or n); else 0.
int MPEGParserFrame(const unsigned char* buffer, int n, eFrameType& kind);

// Crops one channel pair out of a multi-channel MPEG picture, in place, and returns the new
// length. A mask whose four low bits are all set leaves the picture whole. The picture is
// 576-line when it holds the slice start code 00 00 01 24, else 480-line. A mask below 4 cuts
// from the first 00 00 01 11 (480) / 14 (576) up to the first 00 00 01 1E (480) / 24 (576);
// a mask of 4 or more with its two low bits clear cuts from the first 00 00 01 01 up to the
// first 00 00 01 0F (480) / 12 (576). A cut needs both codes, the first before the second.
unsigned int MPEGEditFrame(unsigned char* buffer, unsigned int n, long mask);
// Channel 0..3 toggles its bit of the mask, 4 selects all four; the low four bits result.
long MPEGTransferedChannel(long channel, long mask);
