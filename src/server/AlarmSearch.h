// The alarm search ("get /alarm"): "SrvAlarmCommon"/"SearchAlarms" to the data service and
// the "Alarms" XML reply.
#pragma once

#include "compat/CString.h"
#include "server/SearchWindow.h"
#include "server/ServiceXml.h"

class CFastParser;
class CHTTPRequest;

struct AlarmSearchParams {
  SearchWindow window;
  long alarmType = -1;     // "AlarmType="
  long numRecords = 1000;  // "NumRecords="
  CString alarmInput;      // "alarminput=" (URL character set)
  CString cameras;         // "cameras=" (URL character set)
};

// "last=", "from=", "to=", "AlarmType=", "NumRecords=", "alarminput=", "cameras=".
AlarmSearchParams ReadAlarmSearchParams(CHTTPRequest& request);

// 1 when a non-empty reply was read into the parser.
int ProcessAlarmSearch(const AlarmSearchParams& params, unsigned int port, CFastParser& parser);
// The reply document, printed compactly; an empty "Alarms" when the search failed.
CString GetAlarmSearchXml(const AlarmSearchParams& params, const ServerVersions& versions, unsigned int port);
