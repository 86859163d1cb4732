/*
 * Answers named counters from /proc. Initialize fills a name-to-kind map from the fixed table,
 * starts the CPU sampler and looks up two process ids by running pidof. AddCounter accepts only
 * names in that map and hands out rising ids. CollectQueryData recomputes every added counter
 * through ComputeValue, which maps each kind to a /proc reading, and GetCounterValue returns the
 * stored figure until the next collection. A reading that cannot be taken yields 0 rather than an
 * error, so a missing process or an unreadable file shows as a zero counter.
 */
#include "common/system/CPerfMon.h"

#include <chrono>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <thread>
#include <unistd.h>

#include "common/system/ProcFiles.h"
#include "compat/system/Redirect.h"
#include "compat/system/RunProcess.h"

namespace {

// These kinds are stored as the map values and ComputeValue switches on them; kinds 4 to 7 share
// one read of /proc/meminfo.
enum CounterKind {
  kTotalCpu = 1,
  kServiceCpu = 2,
  kSqlServerCpu = 3,
  kCommittedBytes = 4,
  kAvailableKBytes = 5,
  kCommittedInUse = 6,
  kCommitLimit = 7,
  kServicePrivateBytes = 8,
  kServiceHandleCount = 9,
  kServiceThreadCount = 10,
  kServiceVirtualBytes = 11,
};

// These are the names AddCounter accepts; lookups are exact string matches, so spelling and
// backslashes must match an entry.
const struct {
  const char* name;
  int kind;
} kKnownCounters[] = {
    {"\\Processor(_Total)\\% Processor Time", kTotalCpu},
    {"\\Process(SVCOrvex)\\% Processor Time", kServiceCpu},
    {"\\Process(sqlservr)\\% Processor Time", kSqlServerCpu},
    {"\\Memory\\Committed Bytes", kCommittedBytes},
    {"\\Memory\\Available KBytes", kAvailableKBytes},
    {"\\Memory\\% Committed Bytes In Use", kCommittedInUse},
    {"\\Memory\\Commit Limit", kCommitLimit},
    {"\\Process(SVCOrvex)\\Private Bytes", kServicePrivateBytes},
    {"\\Process(SVCOrvex)\\Handle Count", kServiceHandleCount},
    {"\\Process(SVCOrvex)\\Thread Count", kServiceThreadCount},
    {"\\Process(SVCOrvex)\\Virtual Bytes", kServiceVirtualBytes},
};

// Memory figures beyond 2^50 KiB are no real machine's: taken as unreadable, so that no
// product below can overflow.
constexpr unsigned long long kMaxKiB = 1ull << 50;

// A KiB figure of a /proc key file; 0 when missing or implausible.
LONGLONG KiBValue(const std::string& text, const char* key) {
  unsigned long long v = 0;
  if (!ProcKeyValue(text, key, v) || v > kMaxKiB) return 0;
  return (LONGLONG)v;
}

// The id printed by the command (first line, decimal), 0 when it cannot run or prints none.
DWORD ProcessIdOf(const char* command) {
  char output[256];
  int size = sizeof output;
  output[0] = '\0';
  // The command's output lands in output and size tells RunProcess how much room there is; the
  // forced terminator below bounds any reading even when the output fills the buffer.
  RunProcess(command, output, &size, nullptr);
  output[sizeof output - 1] = '\0';
  if (output[0] < '0' || output[0] > '9') return 0;
  char* end = nullptr;
  const unsigned long pid = strtoul(output, &end, 10);
  // Only a number that ends the text or its first line counts: "1234\n" gives 1234, while "12 34"
  // or "12a" give 0.
  if (*end != '\0' && *end != '\n' && *end != '\r') return 0;
  return pid <= INT_MAX ? (DWORD)pid : 0;
}

std::string ProcessPath(DWORD pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

// The fields of /proc/<pid>/stat from field 3 on (after the command name, which is in
// parentheses and may itself hold blanks and parentheses). Empty when unreadable.
std::vector<std::string> StatFields(DWORD pid) {
  std::vector<std::string> fields;
  std::string text;
  if (!pid || !ReadProcFile(ProcessPath(pid, "stat"), text)) return fields;
  // Searching from the end for ')' skips a command name that itself holds ')', so fields[0] is
  // field 3 of proc(5).
  const size_t close = text.rfind(')');
  size_t pos = close == std::string::npos ? 0 : close + 1;
  while (pos < text.size()) {
    while (pos < text.size() && isspace((unsigned char)text[pos])) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !isspace((unsigned char)text[pos])) ++pos;
    if (pos > start) fields.push_back(text.substr(start, pos - start));
  }
  return fields;
}

// Field n (numbered as in proc(5)) of the stat fields above, when it is a non-negative number.
bool StatField(const std::vector<std::string>& fields, int n, unsigned long long& value) {
  // The cast comes before the range test, but n < 3 is rejected anyway; since fields[0] holds
  // field 3, field 14 is at index 11.
  const size_t index = (size_t)(n - 3);
  if (n < 3 || index >= fields.size()) return false;
  size_t pos = 0;
  // The whole text must be the number, so a field that is signed or only partly numeric is
  // refused.
  return ParseProcNumber(fields[index], pos, value) && pos == fields[index].size();
}

long ClockTicksPerSecond() {
  const long hz = sysconf(_SC_CLK_TCK);
  // Falls back to 100 ticks per second when sysconf reports no value.
  return hz > 0 ? hz : 100;
}

// CPU time of the process (with its waited-for children) over its lifetime, percent.
LONGLONG LifetimeCpuPercent(DWORD pid) {
  std::string uptimeText;
  if (!pid || !ReadProcFile("/proc/uptime", uptimeText)) return 0;
  char* end = nullptr;
  const double uptime = strtod(uptimeText.c_str(), &end);
  if (end == uptimeText.c_str() || !std::isfinite(uptime)) return 0;

  const std::vector<std::string> fields = StatFields(pid);
  // These are utime, stime, cutime, cstime and starttime in proc(5) numbering, all in clock ticks.
  const int wanted[] = {14, 15, 16, 17, 22};
  unsigned long long values[5];
  for (int i = 0; i < 5; ++i)
    if (!StatField(fields, wanted[i], values[i])) return 0;
  const double busy = (double)values[0] + (double)values[1] + (double)values[2] + (double)values[3];
  // This is the number of ticks since the process started: at 100 ticks/s, an uptime of 1000 s and
  // a start tick of 40000 give 60000 ticks; with 3000 busy ticks the result is 5 percent.
  const double lifetime = (double)ClockTicksPerSecond() * uptime - (double)values[4];
  // A process that started in this very tick (or a start time beyond the uptime) has no
  // lifetime to measure against.
  if (!(lifetime > 0)) return 0;
  const double percent = busy / lifetime * 100.0;
  // A negative or NaN percentage, or one above INT_MAX, reads as 0; otherwise the figure is not
  // capped at 100.
  if (!(percent >= 0) || percent > (double)INT_MAX) return 0;
  return (LONGLONG)percent;
}

LONGLONG PrivateBytes(DWORD pid) {
  unsigned long long pages = 0;
  // Field 24 of proc(5), the resident pages, is multiplied by the page size.
  if (!StatField(StatFields(pid), 24, pages)) return 0;
  const long pageSize = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  LONGLONG bytes = 0;
  // A product too large for LONGLONG reads as 0 instead of wrapping.
  if (__builtin_mul_overflow((LONGLONG)pages, (LONGLONG)pageSize, &bytes)) return 0;
  return bytes;
}

LONGLONG HandleCount(DWORD pid) {
  if (!pid) return 0;
  // Each entry of the fd directory is an open descriptor; "." and ".." are excluded from the
  // count.
  DIR* dir = opendir(RedirectPath(ProcessPath(pid, "fd")).c_str());
  if (!dir) return 0;
  LONGLONG descriptors = 0;
  while (const dirent* entry = readdir(dir))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) ++descriptors;
  closedir(dir);
  // The standard input, output and error are not counted.
  return descriptors > 3 ? descriptors - 3 : 0;
}

LONGLONG StatusValue(DWORD pid, const char* key) {
  std::string text;
  if (!pid || !ReadProcFile(ProcessPath(pid, "status"), text)) return 0;
  // "Threads:" gives a plain count; "VmSize:" is in KiB, and ComputeValue scales it to bytes.
  return KiBValue(text, key);
}

}  // namespace

CPerfMon::CPerfMon() {}

CPerfMon::~CPerfMon() { Uninitialize(); }

BOOL CPerfMon::Initialize() {
  if (!m_pSysInfoLoader) {
    // The sampler is created and started only once; later calls only refresh the names and the
    // process ids.
    m_pSysInfoLoader = std::make_unique<SysInfoLoader>();
    m_pSysInfoLoader->queue().put(new SIMsg());
    m_pSysInfoLoader->start();
  }
  m_knownCounters.clear();
  for (const auto& c : kKnownCounters) m_knownCounters[c.name] = c.kind;
  m_dwServicePid = ProcessIdOf("pidof -s orvex");
  m_dwSqlServerPid = ProcessIdOf("pidof -s /opt/mssql/bin/sqlservr");
  // Returns FALSE when either process is absent, but the sampler and the counter names are already
  // set up, so counters can still be added.
  return m_dwServicePid != 0 && m_dwSqlServerPid != 0;
}

void CPerfMon::Uninitialize() {
  // m_nNextId is not reset, so ids handed out earlier are not reused after initialising again.
  m_counters.clear();
  if (m_pSysInfoLoader) {
    m_pSysInfoLoader->stop();
    m_pSysInfoLoader.reset();
  }
}

int CPerfMon::AddCounter(const char* name) {
  // Unknown names are refused here, so each stored counter names a known kind; the same name may
  // be added more than once under different ids.
  if (!name || !m_knownCounters.count(name)) return -1;
  m_counters.push_back(Counter{m_nNextId, 0, name});
  return m_nNextId++;
}

BOOL CPerfMon::RemoveCounter(int id) {
  for (auto it = m_counters.begin(); it != m_counters.end(); ++it) {
    if (it->id == id) {
      m_counters.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

LONGLONG CPerfMon::GetCounterValue(int id) {
  for (const Counter& c : m_counters)
    if (c.id == id) return c.value;
  return kNoCounter;
}

LONGLONG CPerfMon::ComputeValue(int kind) {
  switch (kind) {
    case kTotalCpu:
      // This is the sampler's latest figure, or 0 after Uninitialize.
      return m_pSysInfoLoader ? m_pSysInfoLoader->GetCpuPercent() : 0;
    case kServiceCpu:
      return LifetimeCpuPercent(m_dwServicePid);
    case kSqlServerCpu:
      return LifetimeCpuPercent(m_dwSqlServerPid);
    case kServicePrivateBytes:
      return PrivateBytes(m_dwServicePid);
    case kServiceHandleCount:
      return HandleCount(m_dwServicePid);
    case kServiceThreadCount:
      return StatusValue(m_dwServicePid, "Threads:");
    case kServiceVirtualBytes:
      // KiBValue caps its result at 2^50 KiB, so the product stays below 2^60 and fits a LONGLONG.
      return StatusValue(m_dwServicePid, "VmSize:") * 1024;
    default:
      break;
  }
  // The memory kinds fall through to here, and each such counter reads meminfo afresh on every
  // collection.
  std::string meminfo;
  if (!ReadProcFile("/proc/meminfo", meminfo)) return 0;
  const LONGLONG total = KiBValue(meminfo, "MemTotal:");
  // A free figure above the total (a torn or made-up file) commits nothing rather than a
  // negative amount.
  LONGLONG committed = total - KiBValue(meminfo, "MemFree:") - KiBValue(meminfo, "Buffers:");
  if (committed < 0) committed = 0;
  switch (kind) {
    case kCommittedBytes:
      return committed * 1024;
    case kAvailableKBytes:
      return KiBValue(meminfo, "MemAvailable:") * 1024;
    case kCommittedInUse:
      // This is a percentage of the total: MemTotal 8000000, MemFree 2000000 and Buffers 500000
      // give 5500000 KiB committed, and integer division gives 68 percent.
      return total > 0 ? committed * 100 / total : 0;
    case kCommitLimit:
      // The commit limit is MemTotal, converted to bytes.
      return total * 1024;
    default:
      return 0;
  }
}

BOOL CPerfMon::CollectQueryData() {
  for (Counter& c : m_counters) {
    const auto known = m_knownCounters.find(c.name);
    // Every pass overwrites all the values, and a counter keeps its figure until the next pass.
    c.value = known == m_knownCounters.end() ? 0 : ComputeValue(known->second);
  }
  return TRUE;
}

BOOL CPerfMon::CollectQueryDataEx(unsigned int ms) {
  const BOOL first = CollectQueryData();
  // Values read afterwards are those of the second pass; with ms 0 the two passes run back to
  // back.
  if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  const BOOL second = CollectQueryData();
  return first && second;
}

BOOL CPerfMon::GetStatistics(long*, long*, long*, int) { return FALSE; }
