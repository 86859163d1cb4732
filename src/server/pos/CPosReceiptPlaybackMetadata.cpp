/*
 * Turns a receipt number and optional time bounds into a camera and a playback window. The
 * criteria are read from the request. ProecessPOSSearch then asks the recorder's data service for
 * the receipt's lines and narrows them to the requested bounds. It pads the register number, looks
 * the terminal and register up in the camera map, and widens the span by the pre and post seconds.
 * The result becomes either a compact "root" XML document or the playback page's four labels; a
 * failed search gives XML holding only the receipt number.
 */
#include "server/pos/CPosReceiptPlaybackMetadata.h"

#include <memory>
#include <tinyxml.h>

#include "common/util/EscapeHTML.h"
#include "compat/time/CDateTime.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "recorder/wire/FieldText.h"
#include "server/http/CHTTPRequest.h"
#include "server/pos/CPOSSettings.h"
#include "server/http/ConvertParam.h"
#include "server/local/LocalServiceRequest.h"
#include "server/local/ServiceXml.h"

namespace POS {

namespace {

constexpr long CMD_SEARCH_POS = 14;
constexpr unsigned int RECEIPT_SEARCH_TIMEOUT_MS = 60000;
constexpr int REGISTER_KEY_WIDTH = 4;
constexpr const char* TIME_FORMAT = "%Y-%m-%d %H:%M:%S";
// What a date-time parameter may hold.
constexpr const char* DATE_TIME_CHARS = "0123456789 APMapm:-%";

}  // namespace

CPosReceiptPlaybackMetadata::ReceiptPlaybackMetaDataSearchCriteria
CPosReceiptPlaybackMetadata::CreatePosReceiptPlaybackSearchCriteria(CHTTPRequest& request) {
  ReceiptPlaybackMetaDataSearchCriteria c;
  c.receiptNo = ReadURLParam(request, "receiptno");
  // A time is taken only when the parameter carries one; a missing one stays empty rather
  // than becoming "now".
  if (!request.GetParamString("from=", DATE_TIME_CHARS).IsEmpty())
    c.start = request.GetParamDateTime("from=").Format(TIME_FORMAT);
  if (!request.GetParamString("to=", DATE_TIME_CHARS).IsEmpty())
    c.end = request.GetParamDateTime("to=").Format(TIME_FORMAT);
  // Both pad values default to 15 seconds and are bounded from 0 to PARAM_SEARCH_LIMIT.
  c.secondsBefore = request.GetParamLong("pretime=", 15, 0, PARAM_SEARCH_LIMIT);
  c.secondsAfter = request.GetParamLong("posttime=", 15, 0, PARAM_SEARCH_LIMIT);
  c.useRegisterTime = request.GetParamLong("useRegisterTime=", 0, 0, PARAM_SEARCH_LIMIT) != 0;
  return c;
}

CString CPosReceiptPlaybackMetadata::PadRegisterKey(const CString& registerNo) {
  CString key = registerNo;
  while (key.GetLength() < REGISTER_KEY_WIDTH) key.Insert(0, '0');
  return key;
}

bool CPosReceiptPlaybackMetadata::ProecessPOSSearch(const ReceiptPlaybackMetaDataSearchCriteria& c,
                                                    ReceiptPlaybackMetaData& result) {
  CFastRequest request;
  request.ServerCommand(CMD_SEARCH_POS);
  if (!c.start.IsEmpty()) request.AddParam("StartTime", c.start.GetString());
  if (!c.end.IsEmpty()) request.AddParam("EndTime", c.end.GetString());
  if (c.useRegisterTime) request.AddParam("UseRegisterTime", "True");
  request.AddParam("ReceiptNo", c.receiptNo.GetString());
  CFastParser reply;
  // A failed or timed-out request (60 seconds) returns false and leaves result untouched.
  if (LocalServiceRequest(m_nPort, request, RECEIPT_SEARCH_TIMEOUT_MS, &reply) != ELocalServiceResult::OK) return false;

  reply.MoveFirst();
  // Register time is compared only when the caller asked for it and the reply says the service
  // supports it; otherwise the bounds are compared against server time. The window's endpoints
  // below are always taken from server_time.
  const bool registerTime = c.useRegisterTime && reply.GetBoolField("OrvexSupportsRegisterTimeSerach", FALSE);
  const char* timeField = registerTime ? "register_time" : "server_time";
  CString registerNo = FieldText(reply, "register_num");
  CString terminal = FieldText(reply, "terminal_num");
  CString latest;
  CString earliest;
  // The service lists the receipt's lines newest first.
  if (c.start.IsEmpty() && c.end.IsEmpty()) {
    latest = FieldText(reply, "server_time");
    reply.MoveLast();
    earliest = FieldText(reply, "server_time");
  } else {
    latest = FieldText(reply, timeField);
    reply.MoveLast();
    earliest = FieldText(reply, timeField);
    if (!c.start.IsEmpty()) {
      const CDateTime start(c.start.GetString());
      bool found = false;
      // This scans from the oldest line toward the newest. The first line not before start
      // supplies the window's beginning; if no line is at or after start, the search fails.
      for (long r = reply.GetRecordCount() - 1; r >= 0 && !found; --r) {
        reply.SetCurrentRecord(r);
        if (!(CDateTime(FieldText(reply, timeField).GetString()) < start)) {
          earliest = FieldText(reply, "server_time");
          found = true;
        }
      }
      if (!found) return false;
    }
    if (!c.end.IsEmpty()) {
      const CDateTime end(c.end.GetString());
      bool found = false;
      // This scans from the newest line down. The first line not after end supplies latest, and
      // its register and terminal replace those read from the newest line. For example, with lines
      // at 10:05, 10:03 and 10:01 and end 10:04, latest becomes 10:03.
      for (reply.MoveFirst(); !reply.IsEOF() && !found; reply.MoveNext()) {
        if (!(CDateTime(FieldText(reply, timeField).GetString()) > end)) {
          latest = FieldText(reply, "server_time");
          registerNo = FieldText(reply, "register_num");
          terminal = FieldText(reply, "terminal_num");
          found = true;
        }
      }
      if (!found) return false;
    }
  }
  // An empty reply or any missing field fails the search before the camera map is consulted.
  if (registerNo.IsEmpty() || terminal.IsEmpty() || latest.IsEmpty() || earliest.IsEmpty() ||
      reply.GetRecordCount() < 1)
    return false;

  const CString registerKey = PadRegisterKey(registerNo);
  // Without a shared map, one is read from the settings for this call alone and freed when the
  // call returns.
  std::unique_ptr<CPOSSettings> fresh;
  const CPOSSettings* settings = m_pSettings;
  if (settings == nullptr) {
    fresh = std::make_unique<CPOSSettings>();
    settings = fresh.get();
  }
  CString camera = settings->GetPriorityCamera(terminal, registerKey);
  // A terminal and register pair that has no camera in the map fails the search.
  if (camera.IsEmpty()) return false;

  const long before = c.secondsBefore;
  const long after = c.secondsAfter;
  // COleDateTimeSpan counts in days, so seconds are divided by 86400. For example, earliest
  // 10:00:00 with pretime 15 gives from 09:59:45.
  CDateTime from = CDateTime(earliest.GetString()) - COleDateTimeSpan(static_cast<double>(before) / 86400.0);
  CDateTime to = CDateTime(latest.GetString()) + COleDateTimeSpan(static_cast<double>(after) / 86400.0);
  result.receiptNo = c.receiptNo;
  result.camera = camera;
  result.from = from.Format(TIME_FORMAT);
  result.to = to.Format(TIME_FORMAT);
  result.registerTimeUsed = registerTime;
  return true;
}

bool CPosReceiptPlaybackMetadata::GetMetaData(const ReceiptPlaybackMetaDataSearchCriteria& criteria,
                                              ReceiptPlaybackMetaData& result) {
  if (criteria.receiptNo.IsEmpty()) return false;
  return ProecessPOSSearch(criteria, result);
}

bool CPosReceiptPlaybackMetadata::GetMetaDataXml(const ReceiptPlaybackMetaDataSearchCriteria& criteria, CString& xml) {
  ReceiptPlaybackMetaData result;
  bool ok = GetMetaData(criteria, result);
  // On failure the document still carries the receipt number, but no camera element.
  xml = MetaDataXml(criteria, ok ? &result : nullptr);
  return ok;
}

CString CPosReceiptPlaybackMetadata::MetaDataXml(const ReceiptPlaybackMetaDataSearchCriteria& criteria,
                                                 const ReceiptPlaybackMetaData* found) {
  TiXmlDocument doc;
  AddXmlDeclaration(doc);
  auto* root = new TiXmlElement("root");
  root->SetAttribute("receipt_no", criteria.receiptNo.GetString());
  doc.LinkEndChild(root);
  if (found) {
    // The support flag is written only when register time was requested, so callers that never
    // asked for it see no flag.
    if (criteria.useRegisterTime)
      root->SetAttribute("OrvexSupportsRegisterTimeSearch", found->registerTimeUsed ? "TRUE" : "FALSE");
    auto* camera = new TiXmlElement("camera");
    camera->SetAttribute("number", found->camera.GetString());
    camera->SetAttribute("from", found->from.GetString());
    camera->SetAttribute("to", found->to.GetString());
    root->LinkEndChild(camera);
  }
  return PrintCompact(doc).c_str();
}

CString CPosReceiptPlaybackMetadata::FillReceiptPlaybackPage(const CString& page, const ReceiptPlaybackMetaData& r) {
  CString out = page;
  out.Replace("<!-- @LabelCameraNumber -->", EscapeHTML(r.camera));
  out.Replace("<!-- @LabelPlaybackFrom -->", EscapeHTML(r.from));
  out.Replace("<!-- @LabelPlaybackTo -->", EscapeHTML(r.to));
  out.Replace("<!-- @LabelReceiptNumber -->", EscapeHTML(r.receiptNo));
  return out;
}

}  // namespace POS
