/*
 * Keeps one heatmap grid in a single Malloc block of width x height counters, row by row, with a
 * bitmap-style header that records the size and, in its colours-used field, the number of frames
 * summed. Initialize must run before points count. AddFrom either adopts another grid's size or
 * requires the same one. GenerateMethod1 turns counters into levels of 0 to 1024 relative to a
 * peak, such as the one GetMaxDensity finds.
 */
#include "server/live/CHeatmapImage.h"

#include <cstdio>
#include <cstring>

#include "compat/time/CDateTime.h"
#include "compat/system/Malloc.h"

CHeatmapImage::CHeatmapImage() { memset(&m_header, 0, sizeof m_header); }

CHeatmapImage::~CHeatmapImage() { Release(); }

void CHeatmapImage::Release() {
  if (m_pCounters) Free(m_pCounters);
  m_pCounters = nullptr;
  m_nWidth = m_nHeight = 0;
  memset(&m_header, 0, sizeof m_header);
}

bool CHeatmapImage::Initialize(long width, long height, LONGLONG a, LONGLONG b) {
  Release();
  // Either side above 0x7FFF is refused, so width*height*4 stays below 2^32 (32767*32767*4 =
  // 4294705156) and fits the 32-bit biSizeImage.
  if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) return false;
  const unsigned long bytes = static_cast<unsigned long>(width) * static_cast<unsigned long>(height) * sizeof(DWORD);
  m_pCounters = static_cast<DWORD*>(Malloc(bytes, 1));
  if (!m_pCounters) return false;
  m_nWidth = width;
  m_nHeight = height;
  m_nA = a;
  m_nB = b;
  m_header.biSize = sizeof m_header;
  m_header.biWidth = width;
  m_header.biHeight = height;
  m_header.biPlanes = 1;
  m_header.biBitCount = 32;
  m_header.biCompression = 0;
  m_header.biSizeImage = static_cast<DWORD>(bytes);
  return true;
}

void CHeatmapImage::AddPoint(POINT point) {
  if (!m_pCounters || point.x < 0 || point.y < 0 || point.x >= m_nWidth || point.y >= m_nHeight) return;
  // Counters are row-major: in a 640-wide grid, point (3, 2) is counter 3 + 640*2 = 1283.
  ++m_pCounters[point.x + m_nWidth * point.y];
}

void CHeatmapImage::IncreaseCounter() { ++m_header.biClrUsed; }

bool CHeatmapImage::AddFrom(CHeatmapImage* other) {
  if (!other || !other->m_pCounters) return false;
  const LONGLONG n = other->m_nWidth * other->m_nHeight;
  // An empty target takes the other grid's size, counters and sample count as they are.
  if (!m_pCounters) {
    if (!Initialize(static_cast<long>(other->m_nWidth), static_cast<long>(other->m_nHeight), other->m_nA, other->m_nB))
      return false;
    memcpy(m_pCounters, other->m_pCounters, static_cast<size_t>(n) * sizeof(DWORD));
    m_header.biClrUsed = other->m_header.biClrUsed;
    return true;
  }
  // A non-empty target keeps its size, so grids of different sizes are never mixed.
  if (other->m_nWidth != m_nWidth || other->m_nHeight != m_nHeight) return false;
  for (LONGLONG i = 0; i < n; ++i) m_pCounters[i] += other->m_pCounters[i];
  m_header.biClrUsed += other->m_header.biClrUsed;
  return true;
}

bool CHeatmapImage::LoadImage(long, LONGLONG) { return true; }

bool CHeatmapImage::SaveImage() { return true; }

CString CHeatmapImage::GetFileName(long camera, LONGLONG ticks) {
  CDateTime time(static_cast<long>(ticks));
  char name[64];
  // The camera is written with at least two digits, then the local hour with two: camera 3 at hour
  // 14 gives "0314".
  snprintf(name, sizeof name, "%02ld%02d", camera, time.GetHour());
  CString path = m_strDirectory;
  path += "heatmap\\";
  path += time.Format("%Y%m%d");
  path += "\\";
  path += name;
  path += FILE_EXTENSION;
  return path;
}

DWORD CHeatmapImage::GetMaxDensity() const {
  DWORD peak = 0;
  for (LONGLONG i = 0; m_pCounters && i < m_nWidth * m_nHeight; ++i) {
    if (m_pCounters[i] > peak) peak = m_pCounters[i];
  }
  return peak;
}

void CHeatmapImage::GenerateMethod1(unsigned int peak, unsigned short* out) const {
  if (!out) return;
  // For example, peak 2048 gives a unit of 2, so counter 1000 reads 500 and counter 3000 is capped
  // at 1024.
  const float unit = static_cast<float>(peak) / 1024.0f;
  for (LONGLONG i = 0; m_pCounters && i < m_nWidth * m_nHeight; ++i) {
    const float v = static_cast<float>(m_pCounters[i]) / unit;
    // A peak of 0 makes every counter infinite (or not a number): full, or empty.
    if (v >= 1024)
      out[i] = 1024;
    else if (!(v > 0))
      out[i] = 0;
    else
      out[i] = static_cast<unsigned short>(v);
  }
}
