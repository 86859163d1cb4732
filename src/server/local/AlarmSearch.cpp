/*
 * Reads an alarm search from the HTTP parameters, sends it to the recorder's data service and
 * turns the reply rows into an "Alarms" XML document. Camera lists are parsed into numbers, which
 * are checked with a caller-supplied visibility test. The test is applied twice: AllCamerasVisible
 * approves the request's list, and RowCamerasVisible filters each reply row inside
 * GetAlarmSearchXml. Times go out as 1601-based decimal counts and come back as seconds since
 * 1970, formatted as local text.
 */
#include "server/local/AlarmSearch.h"

#include <cctype>
#include <vector>

#include <tinyxml.h>

#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "recorder/wire/FieldText.h"
#include "server/http/CHTTPRequest.h"
#include "server/http/ConvertParam.h"
#include "server/local/LocalServiceRequest.h"

namespace {

constexpr long CMD_SRV_ALARM_COMMON = 134;
constexpr unsigned int ALARM_SEARCH_TIMEOUT_MS = 60000;
// The difference between the 1601 and 1970 epochs in 100-ns units.
constexpr LONGLONG FILETIME_1970 = 116444736000000000LL;

// A local time as 100-ns units since 1601 UTC, in decimal.
std::string FileTimeText(const CDateTime& local) {
  return std::to_string(local.GetAbsoluteTime() + FILETIME_1970);
}

// Ticks since 1970 as local "%Y-%m-%d %H:%M:%S"; empty unless above 0.
std::string TicksText(LONGLONG ticks) {
  // Zero or a missing time gives an empty attribute rather than the 1970 date.
  if (ticks <= 0) return "";
  return CDateTime(static_cast<long>(ticks)).Format("%Y-%m-%d %H:%M:%S").GetString();
}

}  // namespace

AlarmSearchParams ReadAlarmSearchParams(CHTTPRequest& request) {
  AlarmSearchParams p;
  // The fallbacks passed here match the defaults of AlarmSearchParams.
  p.alarmType = request.GetParamLong("AlarmType=", -1, 0, PARAM_SEARCH_LIMIT);
  p.numRecords = request.GetParamLong("NumRecords=", 1000, 0, PARAM_SEARCH_LIMIT);
  p.window = ReadSearchWindow(request);
  p.alarmInput = ReadURLParam(request, "alarminput");
  p.cameras = ReadURLParam(request, "cameras");
  return p;
}

int ProcessAlarmSearch(const AlarmSearchParams& p, unsigned int port, CFastParser& parser) {
  CFastRequest request;
  request.ServerCommand(CMD_SRV_ALARM_COMMON);
  request.AddParam("SubCommand", "SearchAlarms");
  request.AddParam("start_time", FileTimeText(p.window.from).c_str());
  request.AddParam("end_time", FileTimeText(p.window.to).c_str());
  request.AddParam("alarm_type", p.alarmType);
  request.AddParam("max_record", p.numRecords);
  // The URL-level lists are passed on as reply fields under the service's own names. Both pass an
  // empty default.
  ConvertParam(request, p.alarmInput, "alarm_input", "", 0);
  ConvertParam(request, p.cameras, "camera_numbers", "", 0);
  // Any result other than OK, including a timeout after 60 seconds, reports 0.
  return LocalServiceRequest(port, request, ALARM_SEARCH_TIMEOUT_MS, &parser) == ELocalServiceResult::OK;
}

std::vector<long> CameraNumbers(const CString& cameras) {
  std::vector<long> numbers;
  for (int i = 0; i < cameras.GetLength();) {
    // Any non-digit separates numbers, so "1:2", "1,2" and "1 2" all give {1, 2}.
    if (!isdigit(static_cast<unsigned char>(cameras[i]))) {
      ++i;
      continue;
    }
    // A minus sign right before the digits belongs to the number: "-1" is no camera 1.
    const bool negative = i > 0 && cameras[i - 1] == '-';
    long n = 0;
    // Long digit runs stay bounded: anything past six digits is no camera anyway.
    for (; i < cameras.GetLength() && isdigit(static_cast<unsigned char>(cameras[i])); ++i)
      n = n < 100000 ? n * 10 + (cameras[i] - '0') : n;
    numbers.push_back(negative ? -n : n);
  }
  return numbers;
}

bool AllCamerasVisible(const CString& cameras, const CameraVisible& visible) {
  // An empty list passes. A 0 or negative entry refuses the whole search even though it names no
  // camera.
  for (long n : CameraNumbers(cameras))
    if (n < 1 || !visible(n)) return false;
  return true;
}

bool RowCamerasVisible(const CString& cameras, const CameraVisible& visible) {
  // Only positive numbers are tested. A row "0" or "-1" is always kept.
  for (long n : CameraNumbers(cameras))
    if (n >= 1 && !visible(n)) return false;
  return true;
}

CString GetAlarmSearchXml(const AlarmSearchParams& params, const ServerVersions& versions, unsigned int port,
                          const CameraVisible& visible) {
  TiXmlDocument doc;
  AddXmlDeclaration(doc);
  TiXmlElement* root = AddVersionRoot(doc, versions);
  auto* alarms = new TiXmlElement("Alarms");
  root->LinkEndChild(alarms);
  CFastParser parser;
  // On failure the loop is skipped and the empty "Alarms" element is still printed.
  if (ProcessAlarmSearch(params, port, parser)) {
    for (parser.MoveFirst(); !parser.IsEOF(); parser.MoveNext()) {
      CString type = FieldText(parser, "alarm_type");
      // Rows without an alarm type are dropped before any camera check.
      if (type.IsEmpty()) continue;
      // An empty std::function converts to false, so without a test every typed row is kept.
      if (visible && !RowCamerasVisible(FieldText(parser, "camera_numbers"), visible)) continue;
      auto* alarm = new TiXmlElement("Alarm");
      alarm->SetAttribute("alarmtype", type.GetString());
      alarm->SetAttribute("alarmguid", FieldText(parser, "alarm_guid").GetString());
      alarm->SetAttribute("alarminput", FieldText(parser, "alarm_input").GetString());
      alarm->SetAttribute("alarmname", FieldText(parser, "alarm_name").GetString());
      alarm->SetAttribute("camera", FieldText(parser, "camera_numbers").GetString());
      // The stored times are read as seconds since 1970, with 0 when the field is missing.
      alarm->SetAttribute("starttime", TicksText(parser.GetInt64Field("old_start_time", 0)).c_str());
      alarm->SetAttribute("endtime", TicksText(parser.GetInt64Field("old_end_time", 0)).c_str());
      alarm->SetAttribute("customtext", FieldText(parser, "custom_text").GetString());
      alarms->LinkEndChild(alarm);
    }
  }
  return PrintCompact(doc).c_str();
}
