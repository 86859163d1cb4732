// Searching an open file for a text.
#pragma once

// The first offset at or after `start` where the bytes of `text` stand in the file behind
// the VFS handle; -1 when the text is not found, a read fails, or the text is null, empty
// or 256 bytes long or more.
long FindStringfromFile(void* vfsHandle, const char* text, long start);
