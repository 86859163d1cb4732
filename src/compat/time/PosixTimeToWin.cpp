/*
 * Converts POSIX seconds plus microseconds or nanoseconds into FILETIME's 100-ns count since 1601,
 * splitting the 64-bit result into two 32-bit halves.
 */
#include "compat/time/PosixTimeToWin.h"

namespace {

constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;

void Store(int64_t units, FILETIME* ft) {
  // A negative count, before 1601, is stored as its two's-complement bits.
  const uint64_t bits = (uint64_t)units;
  ft->dwLowDateTime = (DWORD)(bits & 0xFFFFFFFFu);
  ft->dwHighDateTime = (DWORD)(bits >> 32);
}

}  // namespace

void PosixTimeToWin(const timeval* tv, FILETIME* ft) {
  if (!tv || !ft) return;
  Store(((int64_t)tv->tv_sec + kSecondsFrom1601To1970) * 10000000LL + (int64_t)tv->tv_usec * 10, ft);
}

void PosixTimeToWin(const timespec* ts, FILETIME* ft) {
  if (!ts || !ft) return;
  Store(((int64_t)ts->tv_sec + kSecondsFrom1601To1970) * 10000000LL + (int64_t)ts->tv_nsec / 100, ft);
}
