// Win32 semaphores over POSIX unnamed semaphores, in handle records of type semaphore.
// Waiting is WaitForSingleObject (Waits.h); the handle is released with CloseHandle.
#pragma once

#include "compat/threads/Handles.h"

// A semaphore with the initial count. The maximum is not enforced; a name is logged and
// ignored (named semaphores are not supported). Null when the semaphore cannot be made.
HANDLE CreateSemaphore(SECURITY_ATTRIBUTES* attributes, long initial, long maximum, const char* name);
// Posts count times. The previous count is not available: a non-null `previous` is logged
// and set to 0. A count below 1 is logged and posts nothing (TRUE).
BOOL ReleaseSemaphore(HANDLE h, long count, long* previous);
