// A positioned frame read for multi-channel MPEG recordings: the bytes are summed into a
// checksum and the picture is cropped to the channels of the edit argument.
//
// The cropping (MPEGEditFrame) lives with the codec helpers of the recorder library, so a
// program that calls this function links that library too.
#pragma once

#include "compat/VFSHANDLE.h"
#include "compat/Win32Types.h"

class CSimpleSocket;

// VFSReadFileEx; after a successful read every byte read is added onto *checksum (when given)
// and *read becomes the length MPEGEditFrame(buffer, *read, editArgument) leaves.
BOOL VFSReadKestrelFrame(VFSHANDLE* h, LARGE_INTEGER offset, LARGE_INTEGER* newPosition, DWORD method, void* buffer,
                         DWORD n, DWORD* read, OVERLAPPED* overlapped, long editArgument, DWORD* checksum,
                         long remote = 0, CSimpleSocket** socket = nullptr);
