// Win32 waits on event, socket-event, mutex and semaphore handles, over poll().
#pragma once

#include "compat/threads/Handles.h"

// Results: WAIT_OBJECT_0 + index, WAIT_TIMEOUT (0xFFFFFFFE) or WAIT_FAILED (0xFFFFFFFF).
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
// Waits for ANY one handle (wait-all is not supported: logged, then treated as any).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
DWORD WSAWaitForMultipleEvents(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL alertable);
// There is no message queue to pump: a plain wait for any handle.
DWORD PeekAndPumpMsgWithTimeout(HANDLE* handles, DWORD count, DWORD milliseconds);
DWORD WaitForSemaphore(HANDLE h, DWORD milliseconds);

// Whether the handle is signalled now, without waiting; a null handle never is.
inline bool IsSignalled(HANDLE h) { return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

constexpr DWORD kMaxWaitHandles = 1024;
