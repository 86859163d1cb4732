// A camera's motion heatmap over a span of days and a set of hours: the hourly grids of the
// span summed into one, drawn over a live picture. The hourly grids are never stored, so the
// sum stays empty and no picture is produced: GenerateHeatmap always gives none, after the
// same checks and conversions a drawing would need.
#pragma once

#include "compat/system/BITMAPINFOHEADER.h"
#include "compat/time/CDateTime.h"
#include "compat/strings/CString.h"
#include "server/live/CHeatmapImage.h"

class CMemBuf;

class CHeatmapGenerator {
 public:
  // The longest span walked, in hourly grids: a year and a day. Grids older than that are not
  // kept by the recorder, and grids of hours to come do not exist, so a span reaching further
  // either way is cut to what can be there before the walk (one step per hour) begins.
  static constexpr LONGLONG MAX_SPAN_HOURS = 366 * 24;

  CHeatmapGenerator() = default;
  virtual ~CHeatmapGenerator() = default;
  CHeatmapGenerator(const CHeatmapGenerator&) = delete;
  CHeatmapGenerator& operator=(const CHeatmapGenerator&) = delete;

  // The heatmap over picture (planar 4:2:0), or null (always, here).
  CMemBuf* GenerateHeatmap(CMemBuf* picture, long camera, CDateTime* from, CDateTime* to, const char* siteName,
                           const char* cameraName, unsigned int hourMask, long method, long peakPercent, long alpha,
                           long peakBySamples, unsigned int textMask);
  // The same over a bitmap file; target is not read.
  CMemBuf* GenerateHeatmap(const char* target, const char* background, long camera, CDateTime* from, CDateTime* to,
                           unsigned int hourMask);
  // Sums the hourly grids of the hours of [from, to) whose local hour of day is in hourMask;
  // the number of hours that contributed. The span ends at the latest with the current hour
  // and covers at most MAX_SPAN_HOURS before its end.
  long GetHeatmap(long camera, CDateTime* from, CDateTime* to, unsigned int hourMask);

  // A new 24-bit bitmap (header and pixels in one Malloc block) of a 4:2:0 picture, or null.
  static unsigned char* YV12ToRGB(CMemBuf* picture);
  // A new "YV12" picture of a 24-bit bitmap, or null.
  static CMemBuf* RGBToYV12(tagBITMAPINFOHEADER* header, unsigned char* pixels);
  // A bitmap file's information header and pixels in one Malloc block, or null.
  static unsigned char* LoadBMP(const char* path);

  const CDateTime& First() const { return m_first; }
  const CDateTime& Last() const { return m_last; }
  const CString& Caption() const { return m_strCaption; }

 private:
  CHeatmapImage m_sum;
  CHeatmapImage m_hourly;
  CString m_strCaption;
  CString m_strSiteName;
  CString m_strCameraName;
  CString m_strFootnote;
  CDateTime m_first;
  CDateTime m_last;
};
