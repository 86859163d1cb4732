// The alarm search ("get /alarm"): "SrvAlarmCommon"/"SearchAlarms" to the data service and
// the "Alarms" XML reply.
#pragma once

#include <functional>
#include <vector>

#include "compat/strings/CString.h"
#include "server/local/SearchWindow.h"
#include "server/local/ServiceXml.h"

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
// Whether a user may see a camera (1-based number).
using CameraVisible = std::function<bool(long camera)>;
// The numbers of a camera list ("1:2"): digit runs, negative after a minus sign.
std::vector<long> CameraNumbers(const CString& cameras);
// A search's list: true when every number names a camera the user may see; 0, negative
// numbers and numbers beyond any camera are not.
bool AllCamerasVisible(const CString& cameras, const CameraVisible& visible);
// A reply row's list: true unless a number names a camera the user may not see; 0 and
// negative numbers name no camera and hide nothing (as an empty list).
bool RowCamerasVisible(const CString& cameras, const CameraVisible& visible);
// The reply document, printed compactly; an empty "Alarms" when the search failed. With a
// visibility test, rows naming a camera the user may not see are left out.
CString GetAlarmSearchXml(const AlarmSearchParams& params, const ServerVersions& versions, unsigned int port,
                          const CameraVisible& visible = {});
