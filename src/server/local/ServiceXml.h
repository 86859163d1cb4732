// What the XML replies built from recorder-service answers share: the declaration, the
// "root" element carrying the two versions, and the compact printing.
#pragma once

#include <string>

#include "compat/strings/CString.h"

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
