// The heatmap command of the HTTP session: the request is checked, a live picture of the
// camera is taken as the background and handed to the generator; without stored hourly grids
// no heatmap comes back, and the reply says so.
#include "common/settings/CDvrSettings.h"
#include "compat/system/CMemBuf.h"
#include "server/http/ChannelIndex.h"
#include "server/live/CHeatmapGenerator.h"
#include "server/http/CRemoteSessionHTTP.h"
#include "server/live/HeatmapRequest.h"

int CRemoteSessionHTTP::ParserHeatmapCommand() {
  CHTTPRequest& r = m_request;
  const long all = r.GetLength();
  m_nChannel = r.GetParamLong("camera=", 1, 0, all) - 1;
  CDateTime from = r.GetParamDateTime("from=");
  CDateTime to = r.GetParamDateTime("to=");
  const CString hours = GetParam("hours=");
  const CString text = GetParam("text=");
  const long method = r.GetParamLong("method=", 0, 0, all);
  const long peakPercent = r.GetParamLong("peakpercent=", 1, 0, all);
  const long alpha = r.GetParamLong("alpha=", 0, 0, all);
  const long peakBySamples = r.GetParamLong("peakbysamples=", 0, 0, all);
  ParserResolution("resolution=");
  m_nQuality = r.GetParamLong("quality=", DEFAULT_QUALITY, 0, all);

  if (m_nChannel < 0 || !IsChannelRunning(m_nChannel)) return HTTP_RESULT_NOT_AVAILABLE;
  if (!HasCameraRight(m_nChannel)) return HTTP_RESULT_NO_PERMISSION;
  CMemBuf* picture = GetImages(1, 0);
  if (!picture) return HTTP_RESULT_NOT_AVAILABLE;
  picture = ProcessImage(picture);

  // The camera the checks above found, however its number was written.
  const long index = ChannelIndex(m_nChannel);
  CDvrSettings settings;
  const CString cameraName = settings.GetCameraName(static_cast<int>(index));
  const CString siteName = settings.GetSiteName();
  CHeatmapGenerator generator;
  CMemBuf* heatmap = generator.GenerateHeatmap(picture, index, &from, &to, siteName, cameraName,
                                               HeatmapHourMask(hours), method, peakPercent, alpha, peakBySamples,
                                               HeatmapTextMask(text));
  int code = HTTP_RESULT_NO_HEATMAP;
  if (heatmap) {
    // One JPEG reply (no frame rate was asked for).
    if (SendImageResponse())
      SendImage(heatmap, 0, "");
    else
      CMemBuf::DestroyInstance(heatmap);
    code = HTTP_RESULT_HEATMAP_SENT;
  }
  CMemBuf::DestroyInstance(picture);
  return code;
}
