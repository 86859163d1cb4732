// A positioned frame read for multi-channel MPEG recordings: the bytes are summed into a
// checksum and the picture is cropped to the channels of the edit argument.
//
// The cropping (MPEGEditFrame) lives with the codec helpers of the recorder library, a layer
// above this one: the program hands it over at start-up with SetVFSFrameEditor. Without it
// frames are returned as read.
#pragma once

#include "compat/files/VFSHANDLE.h"
#include "compat/system/Win32Types.h"

class CSimpleSocket;

// (buffer, length, edit argument) -> the length left.
using VFSFrameEditor = unsigned int (*)(unsigned char* buffer, unsigned int n, long editArgument);
void SetVFSFrameEditor(VFSFrameEditor editor);

// VFSReadFileEx; after a successful read every byte read is added onto *checksum (when given)
// and *read becomes the length MPEGEditFrame(buffer, *read, editArgument) leaves.
BOOL VFSReadKestrelFrame(VFSHANDLE* h, LARGE_INTEGER offset, LARGE_INTEGER* newPosition, DWORD method, void* buffer,
                         DWORD n, DWORD* read, OVERLAPPED* overlapped, long editArgument, DWORD* checksum,
                         long remote = 0, CSimpleSocket** socket = nullptr);
