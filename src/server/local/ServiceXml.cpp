/*
 * TinyXML helpers shared by the service replies: the declaration, a root carrying the versions,
 * and compact printing. The document owns every node they create.
 */
#include "server/local/ServiceXml.h"

#include <tinyxml.h>

void AddXmlDeclaration(TiXmlDocument& doc) { doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes")); }

TiXmlElement* AddVersionRoot(TiXmlDocument& doc, const ServerVersions& versions) {
  auto* root = new TiXmlElement("root");
  root->SetAttribute("serviceversion", versions.service.GetString());
  root->SetAttribute("orvexversion", versions.orvex.GetString());
  doc.LinkEndChild(root);
  return root;
}

std::string PrintCompact(const TiXmlDocument& doc) {
  TiXmlPrinter printer;
  printer.SetIndent("");
  printer.SetLineBreak("");
  doc.Accept(&printer);
  return printer.CStr();
}
