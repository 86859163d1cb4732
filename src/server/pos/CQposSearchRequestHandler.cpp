/*
 * Builds the "POSs" reply of a POS SQL search. The criteria become a statement request, which the
 * recorder's service runs. FillPOSs then walks the returned rows once to count those the
 * visibility test lets through, and again to emit the requested page. The row limit from the
 * statement builder caps how many reply rows are read. Reaching it, or a truncation field in the
 * reply, is reported together with the last row's server time.
 */
#include "server/pos/CQposSearchRequestHandler.h"

#include <memory>
#include <tinyxml.h>

#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "recorder/wire/FieldText.h"
#include "server/pos/CQposSearchCommand.h"
#include "server/local/LocalServiceRequest.h"

namespace POS {

namespace {

constexpr unsigned int QPOS_SEARCH_TIMEOUT_MS = 60000;

// Each pair is the XML attribute name followed by the reply field it copies; only receipt_num is
// read from a differently named field.
const char* const POS_ATTRIBUTES[][2] = {
    {"idx", "idx"},
    {"register_time", "register_time"},
    {"server_time", "server_time"},
    {"item", "item"},
    {"value_char", "value_char"},
    {"value_num", "value_num"},
    {"receipt_num", "receipt_no"},
    {"register_num", "register_num"},
    {"cashier", "cashier"},
    {"quantity", "quantity"},
    {"terminal_num", "terminal_num"},
};

LONGLONG Clamp(LONGLONG v) { return v > CQposSearchRequestHandler::MAX_PAGE_VALUE ? CQposSearchRequestHandler::MAX_PAGE_VALUE : v; }

}  // namespace

void CQposSearchRequestHandler::FillPOSs(const CQposSearchCriteria& c, long limit, CFastParser& reply,
                                         TiXmlElement* poss, const POSRowVisible& visible) {
  // For example, pageSize 20 and startPageIndex 2 give skip 40, so visible rows 41 to 60 are
  // listed.
  const bool paging = c.pageSize > 0 && c.startPageIndex >= 0;
  const LONGLONG pageSize = Clamp(c.pageSize);
  const LONGLONG pageIndex = Clamp(c.startPageIndex);
  const LONGLONG skip = paging ? pageSize * pageIndex : 0;
  auto shown = [&] {
    return !visible || visible(FieldText(reply, "terminal_num"), FieldText(reply, "register_num"));
  };
  // Rows the user may not read are not counted either: the total would tell of them.
  long rows = 0;
  if (!visible) {
    rows = reply.GetRecordCount();
  } else {
    for (reply.MoveFirst(); !reply.IsEOF(); reply.MoveNext()) rows += shown() ? 1 : 0;
  }
  poss->SetAttribute("TotalRecords", static_cast<int>(rows));

  bool overLimit = false;
  LONGLONG read = 0;
  LONGLONG i = 0;
  for (reply.MoveFirst(); !reply.IsEOF(); reply.MoveNext()) {
    // The counter rises before the visibility check, so hidden rows use up the limit as well.
    if (++read > limit) {
      overLimit = true;
      break;
    }
    if (!shown()) continue;
    ++i;
    if (paging) {
      if (i <= skip) continue;
      if (i > skip + pageSize) break;
    }
    CString idx = FieldText(reply, "idx");
    // A row without an idx ends the listing, and the rows after it are dropped.
    if (idx.IsEmpty()) break;
    auto* pos = new TiXmlElement("POS");
    for (const auto& a : POS_ATTRIBUTES) pos->SetAttribute(a[0], FieldText(reply, a[1]).GetString());
    poss->LinkEndChild(pos);
  }

  // Going over the limit reports the limit itself; otherwise the service's own
  // "RecordsTruncatedTo" field, if it is present, is used.
  CString truncated = overLimit ? CString(std::to_string(limit).c_str()) : FieldText(reply, "RecordsTruncatedTo");
  if (!truncated.IsEmpty()) {
    poss->SetAttribute("TruncatedRecords", truncated.GetString());
    reply.MoveLast();
    CString stamp = FieldText(reply, "server_time");
    if (!stamp.IsEmpty()) poss->SetAttribute("TruncatedTimestamp", stamp.GetString());
  }
  // Page attributes appear only when the page starts inside the visible rows. With 41 visible rows
  // and page size 20, page 2 (skip 40) is reported, but page 3 is not.
  if (paging && skip < rows) {
    poss->SetAttribute("CurrentPageIndex", std::to_string(pageIndex).c_str());
    poss->SetAttribute("PageSize", std::to_string(pageSize).c_str());
  }
}

bool CQposSearchRequestHandler::GetResponseXmlString(const CQposSearchCriteria& criteria,
                                                     const ServerVersions& versions, unsigned int port,
                                                     CString& xml, const POSRowVisible& visible) {
  TiXmlDocument doc;
  AddXmlDeclaration(doc);
  TiXmlElement* root = AddVersionRoot(doc, versions);
  auto* poss = new TiXmlElement("POSs");
  root->LinkEndChild(poss);

  long limit = 0;
  std::unique_ptr<CFastRequest> request(CQposSearchCommand::CreateSearchRequest(criteria, limit));
  bool ok = false;
  // A null request means the criteria were refused, so POSs stays bare and the call reports false.
  if (request) {
    CFastParser reply;
    if (LocalServiceRequest(port, *request, QPOS_SEARCH_TIMEOUT_MS, &reply) == ELocalServiceResult::OK) {
      FillPOSs(criteria, limit, reply, poss, visible);
      ok = true;
    }
  }
  xml = PrintCompact(doc).c_str();
  return ok;
}

}  // namespace POS
