/*
 * Keeps a fixed ring of (time, value) samples, where each new sample overwrites the oldest once
 * the ring is full, and derives figures from the newest samples that fall within the window.
 * GetTotalValue sums values from the ring directly. GetIntervalStatistic reads only m_intervals,
 * so UpdateIntervals must run first for its figures to reflect the latest samples.
 */
#include "recorder/live/CGeneralStatistics.h"

#include "compat/time/Clocks.h"
#include "compat/system/Logger.h"
#include "ipp.h"

CGeneralStatistics::CGeneralStatistics(unsigned capacity, DWORD window)
    : m_ring(capacity ? capacity : 1), m_next(0), m_count(0), m_window(window) {}

void CGeneralStatistics::AddSample(DWORD value) { AddSample(value, timeGetTime()); }

void CGeneralStatistics::AddSample(DWORD value, DWORD time) {
  m_ring[m_next] = {time, value};
  m_next = (m_next + 1) % m_ring.size();
  if (m_count < m_ring.size()) ++m_count;
}

const CGeneralStatistics::Sample& CGeneralStatistics::Back(unsigned i) const {
  // Adding the size before subtracting keeps the unsigned index from wrapping; with size 4, m_next
  // 0 and i 0 it gives (0+4-1-0)%4 = 3, the slot written last. i must be below m_count.
  return m_ring[(m_next + m_ring.size() - 1 - i) % m_ring.size()];
}

bool CGeneralStatistics::IsUsable() const {
  if (m_count == m_ring.size()) return true;
  return m_count >= 2 && Back(0).time - Back(m_count - 1).time > m_window / 5;
}

ULONGLONG CGeneralStatistics::GetTotalValue(DWORD& span) const {
  span = 0;
  ULONGLONG total = 0;
  if (!m_count) return 0;
  const DWORD newest = Back(0).time;
  // Starting at 1 leaves the newest sample's own value out. Samples are visited newest first, so
  // the first one outside the window ends the scan.
  for (unsigned i = 1; i < m_count; ++i) {
    const DWORD age = newest - Back(i).time;
    if (age > m_window) break;
    total += Back(i).value;
    span = age;
  }
  return total;
}

void CGeneralStatistics::UpdateIntervals() {
  m_intervals.clear();
  if (!m_count) return;
  const DWORD newest = Back(0).time;
  for (unsigned i = 1; i < m_count; ++i) {
    if (newest - Back(i).time > m_window) break;
    // Each gap runs from a sample to the next newer one. The WORD cast cannot truncate, because
    // gaps of 60000 ms or more are skipped.
    const DWORD gap = Back(i - 1).time - Back(i).time;
    if (gap >= 60000) {
      ORVEX_ASSERT_IGNORED();
      continue;
    }
    m_intervals.push_back((WORD)gap);
  }
}

void CGeneralStatistics::GetIntervalStatistic(double& mean, double& stddev, LONGLONG& max, LONGLONG& min) const {
  mean = stddev = 0;
  max = min = 0;
  if (m_intervals.empty()) return;
  const IppiSize roi{(int)m_intervals.size(), 1};
  // The gaps are treated as one row of a 16-bit image, so the step is that row's byte length.
  const int step = (int)(m_intervals.size() * sizeof(WORD));
  Ipp16u hi = 0, lo = 0;
  ippiMean_StdDev_16u_C1R(m_intervals.data(), step, roi, &mean, &stddev);
  ippiMax_16u_C1R(m_intervals.data(), step, roi, &hi);
  ippiMin_16u_C1R(m_intervals.data(), step, roi, &lo);
  max = hi;
  min = lo;
}
