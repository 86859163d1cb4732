// What the XML replies built from recorder-service answers share: the declaration, the
// "root" element carrying the two versions, the compact printing, and the search window.
#pragma once

#include <string>

#include "compat/CDateTime.h"
#include "compat/CString.h"

class CHTTPRequest;
class TiXmlDocument;
class TiXmlElement;

// The stream server's and the main application's versions, as the replies name them.
struct ServerVersions {
  CString service;  // "serviceversion"
  CString orvex;    // "orvexversion" (empty when the main application is not found)
};

// Adds the declaration (version "1.0", encoding "UTF-8", standalone "yes") to the document.
void AddXmlDeclaration(TiXmlDocument& doc);
// Adds "root" with "serviceversion" and "orvexversion" and returns it (owned by the document).
TiXmlElement* AddVersionRoot(TiXmlDocument& doc, const ServerVersions& versions);
// The document without indentation or line breaks.
std::string PrintCompact(const TiXmlDocument& doc);

// The window of a search: the last `last` seconds before now when last is at least 1, else
// [from, to] as read from the request.
struct SearchWindow {
  CDateTime from;
  CDateTime to;
};
SearchWindow MakeSearchWindow(long last, const CDateTime& from, const CDateTime& to);
// The same from "last=", "from=" and "to=" of the request.
SearchWindow ReadSearchWindow(CHTTPRequest& request);

// Parameters are searched for in the first this many bytes of the request.
constexpr long PARAM_SEARCH_LIMIT = 1024;
