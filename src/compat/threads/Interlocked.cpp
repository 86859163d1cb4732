/*
 * Maps the Win32 interlocked calls onto GCC atomic builtins, all sequentially consistent;
 * increment and decrement use the fetch-after forms so they return the updated value.
 */
#include "compat/threads/Interlocked.h"

long InterlockedExchange(volatile long* target, long value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

long InterlockedIncrement(volatile long* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }

long InterlockedDecrement(volatile long* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }

long InterlockedCompareExchange(volatile long* target, long exchange, long comparand) {
  // On success comparand still equals the old value, so either way it returns what *target held.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // on failure the builtin stored the value it found
}
