// Win32 thread and process functions over pthreads: thread creation, identity, priority
// and cancellation, the process id, the user name and system error texts. The system
// itself starts its threads through CVThread; these are offered for code written against
// Win32.
#pragma once

#include "compat/strings/CString.h"
#include "compat/threads/Handles.h"

// A detached thread running fn(arg), with a stack of stackSize bytes (1 MiB for 0); returns
// once the thread runs, with its kernel id stored through threadId. The result is the
// thread's record (a HANDLE; it stays valid after the thread ends and needs no CloseHandle),
// or -1 on failure. A non-zero initFlag is logged and ignored.
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*fn)(void*), void* arg, unsigned initFlag,
                         unsigned* threadId);

// The calling thread's kernel id as its thread record holds it (0 before
// PopulateThreadHandle, as on the main thread).
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// pthread_cancel of the record's thread.
BOOL TerminateThread(HANDLE thread, unsigned exitCode);
// 1-3 idle, 4 normal time-sharing, 5 and 6 round-robin at 5 and 6, 7 FIFO at 7.
BOOL SetThreadPriority(HANDLE thread, int prio);
// 3 for the idle or time-sharing policy, the priority for round-robin, 7 for FIFO; -1 when
// the policy is unknown or cannot be read; 0 for a bad record.
int GetThreadPriority(HANDLE thread);

// No system message texts on this platform: an empty string.
CString GetSystemErrMessage(unsigned error);

// The real user's name: *size must exceed its length; on success *size = length + 1.
BOOL GetUserName(char* buffer, unsigned* size);
