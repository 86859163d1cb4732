// The five load figures the HTTP daemon's monitor uses to decide whether the machine is
// overloaded, averaged over the last 10 samples.
#pragma once

#include <memory>

#include "common/system/CPerfMon.h"
#include "compat/threads/CMutexrRecursive.h"
#include "compat/system/Win32Types.h"

struct StructPerfmonDataEx {
  LONGLONG nTotalCpu;          // percent 0..100
  LONGLONG nCommittedKBytes;   // KiB
  LONGLONG nCommitLimitKBytes; // KiB
  LONGLONG nPrivateKBytes;     // the process's private memory, KiB
  LONGLONG nProcessCpu;        // percent
};

class CPerfmonDataEx {
 public:
  static constexpr int kSampleCount = 10;
  // Every slot of the ring starts with this commit limit, and averages count a smaller one as it.
  static constexpr LONGLONG kCommitLimitFloor = 0x200000;

  // Starts the counters; the private-memory and process-CPU counters are those named
  // "\Process(<processName>)\...".
  explicit CPerfmonDataEx(const char* processName);
  ~CPerfmonDataEx();
  CPerfmonDataEx(const CPerfmonDataEx&) = delete;
  CPerfmonDataEx& operator=(const CPerfmonDataEx&) = delete;

  // Takes one sample (over intervalMs), stores it and copies the new averages to out.
  void UpdateSamples(StructPerfmonDataEx* out, long intervalMs);
  // Stores one sample in the ring and recomputes the averages.
  void UpdateData(const StructPerfmonDataEx& sample);
  // The current averages.
  StructPerfmonDataEx GetData();
  // One sample: all 0 when the counters did not start or collecting failed.
  StructPerfmonDataEx GetSamples(long intervalMs);

  CPerfMon* GetPerfMon() { return m_pPerfMon.get(); }

 private:
  StructPerfmonDataEx m_samples[kSampleCount];
  StructPerfmonDataEx m_average;
  int m_nTotalCpuId = -1;
  int m_nCommittedId = -1;
  int m_nCommitLimitId = -1;
  int m_nPrivateBytesId = -1;
  int m_nProcessCpuId = -1;
  BOOL m_bInitialized = FALSE;
  std::unique_ptr<CPerfMon> m_pPerfMon;
  CMutexrRecursive m_lock;
  int m_nNext = 0;
};
