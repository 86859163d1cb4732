// The POS transaction search by fields ("get /pos"): "SearchPOS" to the data service and the
// "POSs" XML reply.
#pragma once

#include "compat/strings/CString.h"
#include "server/pos/POSRowFilter.h"
#include "server/local/SearchWindow.h"
#include "server/local/ServiceXml.h"

class CFastParser;
class CHTTPRequest;

// The criteria copied as fields of the same name, in the order they are sent.
constexpr int POS_SEARCH_FIELD_COUNT = 12;
struct POSSearchField {
  const char* name;          // URL parameter and field name
  const char* defaultValue;
  int spaces;                // "%20" becomes a blank
};
extern const POSSearchField POSSearchFields[POS_SEARCH_FIELD_COUNT];

struct POSSearchParams {
  SearchWindow window;
  long camera = -1;                         // "Camera=", 1-based
  CString values[POS_SEARCH_FIELD_COUNT];   // as read with the URL character set, by POSSearchFields
  long idxAfter = -1;                       // "idxafter="
};

// "last=", "from=", "to=", "Camera=", the fields of POSSearchFields and "idxafter=".
POSSearchParams ReadPOSSearchParams(CHTTPRequest& request);

int ProcessPOSSearch(const POSSearchParams& params, unsigned int port, CFastParser& parser);
// The reply document, printed compactly; an empty "POSs" when the search failed. Only rows
// that visible lets through are listed.
CString GetPOSSearchXml(const POSSearchParams& params, const ServerVersions& versions, unsigned int port,
                        const POS::POSRowVisible& visible = {});
