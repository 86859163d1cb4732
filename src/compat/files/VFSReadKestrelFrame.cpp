/*
 * Reads a frame at a position, then sums its bytes into a caller's checksum and lets a frame
 * editor shorten it. The editor is a process-wide callback set once through SetVFSFrameEditor;
 * until it is set, frames pass through unchanged.
 */
#include "compat/files/VFSReadKestrelFrame.h"

#include <atomic>

#include "compat/files/VFSFunctions.h"

namespace {
// Atomic so that a setter on one thread and readers on others see either null or a whole pointer;
// it starts as null.
std::atomic<VFSFrameEditor> g_editor{nullptr};
}  // namespace

void SetVFSFrameEditor(VFSFrameEditor editor) { g_editor.store(editor); }

BOOL VFSReadKestrelFrame(VFSHANDLE* h, LARGE_INTEGER offset, LARGE_INTEGER* newPosition, DWORD method, void* buffer,
                         DWORD n, DWORD* read, OVERLAPPED* overlapped, long editArgument, DWORD* checksum,
                         long remote, CSimpleSocket** socket) {
  DWORD got = 0;
  // On a failed read the byte count is reported as 0, whatever VFSReadFileEx put into got.
  if (!VFSReadFileEx(h, offset, newPosition, method, buffer, n, &got, overlapped, remote, socket)) {
    if (read) *read = 0;
    return FALSE;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  if (checksum) {
    // The sum continues from the caller's value and wraps modulo 2^32. It is taken before editing,
    // so it covers the bytes as read.
    DWORD sum = *checksum;
    for (DWORD i = 0; i < got; ++i) sum += bytes[i];
    *checksum = sum;
  }
  VFSFrameEditor editor = g_editor.load();
  // The editor is skipped for an empty read; its return value replaces the count reported in
  // *read.
  if (got > 0 && editor) got = editor(bytes, got, editArgument);
  if (read) *read = got;
  return TRUE;
}
