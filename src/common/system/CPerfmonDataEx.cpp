/*
 * Keeps a ring of the last kSampleCount load samples and their averages. UpdateSamples takes a
 * sample through GetSamples, which runs two CPerfMon collections intervalMs apart, then UpdateData
 * stores it and recomputes the averages that GetData returns. The ring and the averages are shared
 * under m_lock, which UpdateSamples holds while it calls UpdateData, so the same thread takes the
 * lock twice.
 */
#include "common/system/CPerfmonDataEx.h"

#include <cstdio>

CPerfmonDataEx::CPerfmonDataEx(const char* processName) : m_average{}, m_pPerfMon(std::make_unique<CPerfMon>()) {
  // The averages start as those of the empty ring, so a reader never sees a commit limit of 0.
  for (StructPerfmonDataEx& s : m_samples) s = StructPerfmonDataEx{0, 0, kCommitLimitFloor, 0, 0};
  m_average = m_samples[0];
  // On failure every id stays -1 and GetSamples returns zeros; success needs both process ids to
  // be found.
  m_bInitialized = m_pPerfMon->Initialize();
  if (!m_bInitialized) return;
  const char* name = processName ? processName : "";
  char counter[512];
  m_nTotalCpuId = m_pPerfMon->AddCounter("\\Processor(_Total)\\% Processor Time");
  m_nCommittedId = m_pPerfMon->AddCounter("\\Memory\\Committed Bytes");
  m_nCommitLimitId = m_pPerfMon->AddCounter("\\Memory\\Commit Limit");
  snprintf(counter, sizeof counter, "\\Process(%s)\\Private Bytes", name);
  // This id is valid only when processName matches a table entry; otherwise it is -1,
  // GetCounterValue gives kNoCounter, the shift turns that into -1, and UpdateData counts it as 0.
  m_nPrivateBytesId = m_pPerfMon->AddCounter(counter);
  snprintf(counter, sizeof counter, "\\Process(%s)\\%% Processor Time", name);
  m_nProcessCpuId = m_pPerfMon->AddCounter(counter);
}

CPerfmonDataEx::~CPerfmonDataEx() {
  for (int id : {m_nTotalCpuId, m_nCommittedId, m_nCommitLimitId, m_nPrivateBytesId, m_nProcessCpuId})
    if (id >= 0) m_pPerfMon->RemoveCounter(id);
  m_pPerfMon.reset();
}

StructPerfmonDataEx CPerfmonDataEx::GetSamples(long intervalMs) {
  StructPerfmonDataEx sample{};
  if (!m_bInitialized || !m_pPerfMon->CollectQueryDataEx(intervalMs > 0 ? (unsigned int)intervalMs : 0))
    return sample;
  sample.nTotalCpu = m_pPerfMon->GetCounterValue(m_nTotalCpuId);
  // Shifting right by 10 turns bytes into KiB.
  sample.nCommittedKBytes = m_pPerfMon->GetCounterValue(m_nCommittedId) >> 10;
  sample.nCommitLimitKBytes = m_pPerfMon->GetCounterValue(m_nCommitLimitId) >> 10;
  sample.nPrivateKBytes = m_pPerfMon->GetCounterValue(m_nPrivateBytesId) >> 10;
  sample.nProcessCpu = m_pPerfMon->GetCounterValue(m_nProcessCpuId);
  return sample;
}

void CPerfmonDataEx::UpdateData(const StructPerfmonDataEx& sample) {
  m_lock.Lock();
  m_samples[m_nNext] = sample;
  // The index wraps after the last slot, so the next sample overwrites the oldest.
  m_nNext = (m_nNext + 1) % kSampleCount;
  // 128-bit sums: no sample handed in can overflow them.
  __int128 sum[5] = {0, 0, 0, 0, 0};
  for (const StructPerfmonDataEx& s : m_samples) {
    sum[0] += s.nTotalCpu;
    sum[1] += s.nCommittedKBytes;
    sum[2] += s.nCommitLimitKBytes < kCommitLimitFloor ? kCommitLimitFloor : s.nCommitLimitKBytes;
    sum[3] += s.nPrivateKBytes < 0 ? 0 : s.nPrivateKBytes;
    sum[4] += s.nProcessCpu < 0 ? 0 : s.nProcessCpu;
  }
  // Every slot counts, including the start-up ones: a first sample of 50 percent CPU against nine
  // zero slots averages 5.
  m_average = StructPerfmonDataEx{(LONGLONG)(sum[0] / kSampleCount), (LONGLONG)(sum[1] / kSampleCount),
                                  (LONGLONG)(sum[2] / kSampleCount), (LONGLONG)(sum[3] / kSampleCount),
                                  (LONGLONG)(sum[4] / kSampleCount)};
  m_lock.UnLock();
}

void CPerfmonDataEx::UpdateSamples(StructPerfmonDataEx* out, long intervalMs) {
  // The sample is taken before the lock, so GetData is not blocked during the interval wait.
  const StructPerfmonDataEx sample = GetSamples(intervalMs);
  m_lock.Lock();
  UpdateData(sample);
  if (out) *out = m_average;
  m_lock.UnLock();
}

StructPerfmonDataEx CPerfmonDataEx::GetData() {
  m_lock.Lock();
  const StructPerfmonDataEx data = m_average;
  m_lock.UnLock();
  return data;
}
