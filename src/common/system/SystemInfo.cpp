/*
 * Builds the figures the CPU sampler needs from /proc/loadavg, /proc/meminfo and the total "cpu"
 * line of /proc/stat. Load and memory are refreshed on every call. The CPU counters go through
 * percentages, which turns the change since the values kept in cp_old into shares.
 */
#include "common/system/SystemInfo.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/system/ProcFiles.h"

namespace {

const char* const kCpuStateNames[kCpuStates] = {"user", "nice", "system", "idle"};
const char* const kMemoryNames[kMemoryFigures] = {"MemTotal", "MemFree", "Buffers", "Cached"};
// The keys match only at the start of a line, so "Cached:" does not pick up "SwapCached:".
const char* const kMemoryKeys[kMemoryFigures] = {"MemTotal:", "MemFree:", "Buffers:", "Cached:"};

void ReadLoadAverage(system_info* si) {
  si->last_pid = 0;
  for (double& v : si->load_avg) v = 0;
  std::string text;
  if (!ReadProcFile("/proc/loadavg", text)) return;
  // "0.52 0.58 0.59 2/1094 123456"
  const char* p = text.c_str();
  for (double& v : si->load_avg) {
    char* end = nullptr;
    const double d = strtod(p, &end);
    if (end == p) return;
    v = d;
    p = end;
  }
  const char* last = strrchr(p, ' ');
  if (!last) return;
  const long pid = strtol(last + 1, nullptr, 10);
  // From "... 2/1094 123456", the text after the last blank gives 123456. Values outside 1..2^31-2
  // become 0.
  si->last_pid = pid > 0 && pid < 0x7FFFFFFF ? (int)pid : 0;
}

bool ReadCpuCounters(unsigned long long counters[kCpuStates]) {
  std::string text;
  if (!ReadProcFile("/proc/stat", text)) return false;
  // The first line is the machine's total: "cpu  user nice system idle iowait ..."
  if (text.compare(0, 4, "cpu ") != 0) return false;
  const std::string line = text.substr(0, text.find('\n'));
  // Parsing starts just after "cpu", and only the first four counters are read; later fields such
  // as iowait are ignored.
  size_t pos = 3;
  for (int i = 0; i < kCpuStates; ++i)
    if (!ParseProcNumber(line, pos, counters[i])) return false;
  return true;
}

void ReadMemory(system_info* si) {
  std::string text;
  const bool read = ReadProcFile("/proc/meminfo", text);
  for (int i = 0; i < kMemoryFigures; ++i) {
    unsigned long long v = 0;
    si->memory[i] = read && ProcKeyValue(text, kMemoryKeys[i], v) ? (long long)v : 0;
  }
}

}  // namespace

int machine_init(statics* st) {
  if (st) {
    st->cpustate_names = kCpuStateNames;
    st->memory_names = kMemoryNames;
  }
  return 0;
}

unsigned long long percentages(int n, int* shares, const unsigned long long* now, unsigned long long* old,
                               unsigned long long* diffs) {
  // 128-bit sums: counters of any size give shares, never an overflow.
  unsigned __int128 total = 0;
  for (int i = 0; i < n; ++i) {
    unsigned long long d = now[i] - old[i];
    // When a counter goes back, the 64-bit difference is cut to 32 bits. For example, old
    // 0xFFFFFFF0 and now 0x10 give 0x20, that is 32 ticks.
    if (now[i] < old[i]) d = (unsigned long long)(unsigned int)d;  // a 32-bit counter that wrapped
    diffs[i] = d;
    old[i] = now[i];
    total += d;
  }
  const unsigned __int128 divisor = total ? total : 1;
  // Rounded to the nearest tenth of a percent. For example, diffs of 1 out of 3 give (1000 + 1) /
  // 3 = 333.
  for (int i = 0; i < n; ++i) shares[i] = (int)(((unsigned __int128)diffs[i] * 1000 + divisor / 2) / divisor);
  return total > ~0ull ? ~0ull : (unsigned long long)total;
}

BOOL get_system_info(system_info* si) {
  if (!si) return FALSE;
  // Load and memory are read first, so they are refreshed even when the CPU line fails.
  ReadLoadAverage(si);
  ReadMemory(si);
  unsigned long long counters[kCpuStates];
  if (!ReadCpuCounters(counters)) return FALSE;
  unsigned long long diffs[kCpuStates];
  si->cpu_ticks = percentages(kCpuStates, si->cpustates, counters, si->cp_old, diffs);
  return TRUE;
}
