// Runs a POS search statement through the recorder and pages the rows into the "POSs" reply.
#pragma once

#include "compat/strings/CString.h"
#include "server/pos/CQposSearchCriteria.h"
#include "server/pos/POSRowFilter.h"
#include "server/local/ServiceXml.h"

class CFastParser;
class TiXmlElement;

namespace POS {

class CQposSearchRequestHandler {
 public:
  // Page size and start page are clamped so that their product and sum stay in range.
  static constexpr LONGLONG MAX_PAGE_VALUE = 1000000000LL;

  // The reply document, printed compactly. port: the service that runs the statement
  // (CInternalHelper::GetQPOSSearchPort). False when the criteria were refused or the
  // service gave no answer; the XML ("POSs" without attributes or rows) is produced anyway.
  // Only rows that visible lets through are listed, counted and paged.
  static bool GetResponseXmlString(const CQposSearchCriteria& criteria, const ServerVersions& versions,
                                   unsigned int port, CString& xml, const POSRowVisible& visible = {});
  // Steps 4 to 7 on a reply already read: the attributes and rows of "POSs".
  static void FillPOSs(const CQposSearchCriteria& criteria, long limit, CFastParser& reply, TiXmlElement* poss,
                       const POSRowVisible& visible = {});
};

}  // namespace POS
