#include "server/local/SearchWindow.h"

#include "server/http/CHTTPRequest.h"
#include "server/http/ConvertParam.h"

SearchWindow MakeSearchWindow(long last, const CDateTime& from, const CDateTime& to) {
  if (last >= 1) {
    CDateTime now = CDateTime::GetCurrentTime();
    // A window longer than a span can hold reaches back as far as a span can.
    double days = static_cast<double>(last) / 86400.0;
    if (days > COleDateTimeSpan::c_maxSpan) days = COleDateTimeSpan::c_maxSpan;
    return {now - COleDateTimeSpan(days), now};
  }
  return {from, to};
}

SearchWindow ReadSearchWindow(CHTTPRequest& request) {
  long last = request.GetParamLong("last=", 0, 0, PARAM_SEARCH_LIMIT);
  if (last >= 1) return MakeSearchWindow(last, CDateTime(), CDateTime());
  return {request.GetParamDateTime("from="), request.GetParamDateTime("to=")};
}
