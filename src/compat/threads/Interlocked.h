// Win32 interlocked operations: sequentially consistent atomics on 64-bit longs.
#pragma once

// Returns the previous value.
long InterlockedExchange(volatile long* target, long value);
// Return the new value.
long InterlockedIncrement(volatile long* target);
long InterlockedDecrement(volatile long* target);
// Stores exchange when *target equals comparand; returns the value *target held before.
long InterlockedCompareExchange(volatile long* target, long exchange, long comparand);
