// The time window of the searches: POS, alarms, recorded footage.
#pragma once

#include "compat/time/CDateTime.h"

class CHTTPRequest;

// The window of a search: the last `last` seconds before now when last is at least 1, else
// [from, to] as read from the request.
struct SearchWindow {
  CDateTime from;
  CDateTime to;
};
SearchWindow MakeSearchWindow(long last, const CDateTime& from, const CDateTime& to);
// The same from "last=", "from=" and "to=" of the request.
SearchWindow ReadSearchWindow(CHTTPRequest& request);

