// The machine-wide /proc readers of the CPU sampler: load averages, the CPU time counters of
// /proc/stat turned into shares, and the main memory figures.
#pragma once

#include "compat/system/Win32Types.h"

// The CPU time counters read from the "cpu" line: user, nice, system, idle.
constexpr int kCpuStates = 4;
constexpr int kCpuStateIdle = 3;
// Memory figures of /proc/meminfo, KiB: MemTotal, MemFree, Buffers, Cached.
constexpr int kMemoryFigures = 4;

struct statics {
  const char* const* cpustate_names;  // kCpuStates names
  const char* const* memory_names;    // kMemoryFigures names
};

struct system_info {
  int last_pid;                      // last field of /proc/loadavg
  double load_avg[3];
  int cpustates[kCpuStates];         // shares of the last interval, tenths of a percent
  long long memory[kMemoryFigures];  // KiB
  // Carried between calls: the counters of the previous reading, and the ticks counted
  // between it and the latest one (0 when nothing moved).
  unsigned long long cp_old[kCpuStates];
  unsigned long long cpu_ticks;
};

// Fills the names; returns 0.
int machine_init(statics* st);

// Reads /proc/loadavg, /proc/stat and /proc/meminfo. A file that cannot be read leaves its
// figures 0. Returns TRUE when the "cpu" line gave its four counters (cpustates, cp_old and
// cpu_ticks then describe the interval since the previous call); FALSE leaves them as they were.
BOOL get_system_info(system_info* si);

// For n counters: diffs[i] = now[i] - old[i] (taken modulo 2^32 when the counter went back),
// old[i] = now[i], shares[i] = (diffs[i] * 1000 + total / 2) / total in tenths of a percent,
// where total is the sum of the diffs, or 1 when that is 0 (all shares are then 0). Returns
// the sum of the diffs (0 when nothing moved).
unsigned long long percentages(int n, int* shares, const unsigned long long* now, unsigned long long* old,
                               unsigned long long* diffs);
