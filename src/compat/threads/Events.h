// Win32 events and mutex handles over eventfd and pthreads; named "Global..." events are
// carried between the recorder's processes by its system-event library.
#pragma once

#include "compat/threads/Handles.h"

HANDLE CreateEvent(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
// The descriptor that becomes readable when the event is set, to poll beside a socket; -1 when
// h is not an event.
int EventDescriptor(HANDLE h);
// Opens (or creates) the named event, sets it once and lets go of it.
void SignalNamedEvent(const char* name);

HANDLE CreateMutex(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const char* name);
BOOL ReleaseMutex(HANDLE h);

// Connects named "Global..." events to the system-event library (once, at start-up), and
// disconnects them.
void EnableGlobalEvents();
void DisableGlobalEvents();

// Called by the system-event library with the name of every global event posted.
void sysEventsHandler(const char* name);
