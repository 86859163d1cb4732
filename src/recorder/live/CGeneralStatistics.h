// A ring of time-stamped samples (timeGetTime, a 32-bit value each) and the figures of the
// recent ones: the sum of their values over a time window and the statistics of the gaps
// between them.
#pragma once

#include <vector>

#include "compat/system/Win32Types.h"

class CGeneralStatistics {
 public:
  // capacity samples at most; window in milliseconds.
  CGeneralStatistics(unsigned capacity, DWORD window);

  void AddSample(DWORD value);
  void AddSample(DWORD value, DWORD time);
  // The ring is full, or it holds two samples or more and the newest is more than window / 5
  // ms younger than the first.
  bool IsUsable() const;
  // The sum of the values of the samples older than the newest that lie within the window of
  // it; span = from the oldest of them to the newest.
  ULONGLONG GetTotalValue(DWORD& span) const;
  // Recomputes the gaps between consecutive samples within the window (a gap of 60000 ms or
  // more is logged and skipped).
  void UpdateIntervals();
  // Mean, standard deviation, maximum and minimum of those gaps; all 0 without gaps.
  void GetIntervalStatistic(double& mean, double& stddev, LONGLONG& max, LONGLONG& min) const;

 private:
  struct Sample {
    DWORD time;
    DWORD value;
  };
  // The i-th newest sample (0 = newest).
  const Sample& Back(unsigned i) const;

  std::vector<Sample> m_ring;
  unsigned m_next;
  unsigned m_count;
  DWORD m_window;
  std::vector<WORD> m_intervals;
};
