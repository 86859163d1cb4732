// Named performance counters in the style of performance-monitor paths
// ("\Memory\Commit Limit"), computed from the Linux /proc files. The total CPU figure is the
// latest value of a background sampler; the process figures are those of the recorder
// service ("pidof -s orvex") and of the SQL server ("pidof -s /opt/mssql/bin/sqlservr").
//
// One thread at a time uses an object; only the sampler's figure crosses threads.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/system/SysInfoLoader.h"
#include "compat/system/Win32Types.h"

class CPerfMon {
 public:
  // What GetCounterValue answers for an id that is not present.
  static constexpr LONGLONG kNoCounter = -999;

  CPerfMon();
  ~CPerfMon();
  CPerfMon(const CPerfMon&) = delete;
  CPerfMon& operator=(const CPerfMon&) = delete;

  // Starts the CPU sampler, learns the counter names and looks up both process ids; TRUE
  // only when both ids were found.
  BOOL Initialize();
  // Drops the counters and stops the sampler.
  void Uninitialize();

  // The new counter's id, or -1 for a name that is not known.
  int AddCounter(const char* name);
  BOOL RemoveCounter(int id);
  // The value computed by the last collection (0 before one); kNoCounter for an unknown id.
  LONGLONG GetCounterValue(int id);
  // Computes every added counter; returns TRUE.
  BOOL CollectQueryData();
  // Collects, waits ms milliseconds, collects again.
  BOOL CollectQueryDataEx(unsigned int ms);
  // Placeholder: no effect, returns FALSE.
  BOOL GetStatistics(long*, long*, long*, int);

  SysInfoLoader* GetSysInfoLoader() { return m_pSysInfoLoader.get(); }
  DWORD GetServicePid() const { return m_dwServicePid; }
  DWORD GetSqlServerPid() const { return m_dwSqlServerPid; }

 private:
  struct Counter {
    int id;
    LONGLONG value;
    std::string name;
  };

  LONGLONG ComputeValue(int kind);

  std::vector<Counter> m_counters;
  std::unordered_map<std::string, int> m_knownCounters;  // name -> kind
  int m_nNextId = 0;
  DWORD m_dwServicePid = 0;
  DWORD m_dwSqlServerPid = 0;
  std::unique_ptr<SysInfoLoader> m_pSysInfoLoader;
};
