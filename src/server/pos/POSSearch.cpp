/*
 * Reads the POS search criteria from an HTTP request, sends them as one command to the local data
 * service and turns the returned records into a "POSs" XML reply. ReadPOSSearchParams fills
 * POSSearchParams, ProcessPOSSearch sends them and fills a CFastParser, and GetPOSSearchXml walks
 * that parser's records, adding one "POS" element per row it keeps.
 */
#include "server/pos/POSSearch.h"

#include <cstdlib>
#include <tinyxml.h>

#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "recorder/wire/FieldText.h"
#include "server/http/CHTTPRequest.h"
#include "server/http/ConvertParam.h"
#include "server/local/LocalServiceRequest.h"

// Criteria in the order they are sent; only "andor" has a default ("OR"), and only Item and
// Cashier turn "%20" into blanks.
const POSSearchField POSSearchFields[POS_SEARCH_FIELD_COUNT] = {
    {"andor", "OR", 0},    {"RegisterNo", "", 0}, {"MinValue", "", 0},   {"MaxValue", "", 0},
    {"Item", "", 1},       {"Action", "", 0},     {"Cashier", "", 1},    {"Quantity", "", 0},
    {"TerminalNo", "", 0}, {"ReceiptNo", "", 0},  {"idx", "", 0},        {"NumRecords", "", 0},
};

namespace {

constexpr long CMD_SEARCH_POS = 14;
constexpr unsigned int POS_SEARCH_TIMEOUT_MS = 60000;
// Each kept row gets one attribute per name here, copied from the record field of that name.
const char* const POS_ATTRIBUTES[] = {"idx",         "register_time", "server_time", "item",
                                      "value_char",  "value_num",     "receipt_num", "register_num",
                                      "cashier",     "quantity",      "terminal_num"};

}  // namespace

POSSearchParams ReadPOSSearchParams(CHTTPRequest& request) {
  POSSearchParams p;
  p.camera = request.GetParamLong("Camera=", -1, 0, PARAM_SEARCH_LIMIT);
  p.window = ReadSearchWindow(request);
  for (int i = 0; i < POS_SEARCH_FIELD_COUNT; ++i) p.values[i] = ReadURLParam(request, POSSearchFields[i].name);
  p.idxAfter = request.GetParamLong("idxafter=", -1, 0, PARAM_SEARCH_LIMIT);
  return p;
}

int ProcessPOSSearch(const POSSearchParams& p, unsigned int port, CFastParser& parser) {
  CFastRequest request;
  request.ServerCommand(CMD_SEARCH_POS);
  request.AddParam("StartTime", p.window.from.Format("%Y-%m-%d %H:%M:%S").GetString());
  request.AddParam("EndTime", p.window.to.Format("%Y-%m-%d %H:%M:%S").GetString());
  // The request's camera is 1-based and the service's is 0-based, so Camera=3 is sent as 2; a
  // camera of zero or less sends no Camera field.
  if (p.camera > 0) request.AddParam("Camera", p.camera - 1);
  for (int i = 0; i < POS_SEARCH_FIELD_COUNT; ++i)
    ConvertParam(request, p.values[i], POSSearchFields[i].name, POSSearchFields[i].defaultValue,
                 POSSearchFields[i].spaces);
  // 1 only when the service answered OK; the parser then holds its records.
  return LocalServiceRequest(port, request, POS_SEARCH_TIMEOUT_MS, &parser) == ELocalServiceResult::OK;
}

CString GetPOSSearchXml(const POSSearchParams& params, const ServerVersions& versions, unsigned int port,
                        const POS::POSRowVisible& visible) {
  TiXmlDocument doc;
  AddXmlDeclaration(doc);
  TiXmlElement* root = AddVersionRoot(doc, versions);
  auto* poss = new TiXmlElement("POSs");
  root->LinkEndChild(poss);
  CFastParser parser;
  if (ProcessPOSSearch(params, port, parser)) {
    parser.MoveFirst();
    // The truncation fields are read from the first record, before the row loop.
    CString truncated = FieldText(parser, "TruncatedRecords");
    if (!truncated.IsEmpty()) {
      poss->SetAttribute("TruncatedRecords", truncated.GetString());
      CString stamp = FieldText(parser, "TruncatedTimestamp");
      if (!stamp.IsEmpty()) poss->SetAttribute("TruncatedTimestamp", stamp.GetString());
    }
    for (; !parser.IsEOF(); parser.MoveNext()) {
      CString idx = FieldText(parser, "idx");
      // A record without an idx ends the listing.
      if (idx.IsEmpty()) break;
      // With idxafter=100, rows with idx 100 and below are skipped; -1 keeps every row.
      if (params.idxAfter != -1 && std::strtoll(idx, nullptr, 10) <= params.idxAfter) continue;
      if (visible && !visible(FieldText(parser, "terminal_num"), FieldText(parser, "register_num"))) continue;
      auto* pos = new TiXmlElement("POS");
      for (const char* name : POS_ATTRIBUTES) pos->SetAttribute(name, FieldText(parser, name).GetString());
      poss->LinkEndChild(pos);
    }
  }
  return PrintCompact(doc).c_str();
}
