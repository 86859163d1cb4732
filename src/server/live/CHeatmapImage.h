// One grid of motion counters of a camera's heatmap: width x height unsigned counters, row by
// row, and the number of frames that went into them (kept in the header's colours-used field).
// The hourly grids are never stored or read: loading reports success and leaves the grid
// empty, saving does nothing.
#pragma once

#include "compat/system/BITMAPINFOHEADER.h"
#include "compat/strings/CString.h"
#include "compat/system/Rect.h"
#include "compat/system/Win32Types.h"

// One hour in 100-ns units: the span of one grid.
constexpr LONGLONG HEATMAP_UPDATE_INTERVAL = 10000LL * 3600000;

class CHeatmapImage {
 public:
  // The extension of grid files.
  static constexpr const char* FILE_EXTENSION = ".hm";

  CHeatmapImage();
  virtual ~CHeatmapImage();
  CHeatmapImage(const CHeatmapImage&) = delete;
  CHeatmapImage& operator=(const CHeatmapImage&) = delete;

  // A zero-filled grid (no samples); false when it cannot be allocated.
  bool Initialize(long width, long height, LONGLONG a, LONGLONG b);
  // Counts a point inside the grid; others are ignored.
  void AddPoint(POINT point);
  // One more sample (frame).
  void IncreaseCounter();
  // Adds the other grid: into an empty grid it is copied; into one of the same size it is
  // added counter by counter. False for an empty other or another size.
  bool AddFrom(CHeatmapImage* other);
  bool LoadImage(long camera, LONGLONG ticks);
  bool SaveImage();
  // "<directory>heatmap\<yyyymmdd>\<camera><hour>.hm", the date and hour local.
  CString GetFileName(long camera, LONGLONG ticks);
  DWORD TotalSamples() const { return m_header.biClrUsed; }
  DWORD GetMaxDensity() const;
  // Each counter scaled so that peak reads 1024, capped at 1024.
  void GenerateMethod1(unsigned int peak, unsigned short* out) const;

  long Width() const { return static_cast<long>(m_nWidth); }
  long Height() const { return static_cast<long>(m_nHeight); }
  const DWORD* Counters() const { return m_pCounters; }
  const tagBITMAPINFOHEADER& Header() const { return m_header; }

 private:
  void Release();

  tagBITMAPINFOHEADER m_header;
  CString m_strDirectory;
  LONGLONG m_nB = 0;
  DWORD* m_pCounters = nullptr;
  LONGLONG m_nWidth = 0;
  LONGLONG m_nHeight = 0;
  LONGLONG m_nA = 0;
};
