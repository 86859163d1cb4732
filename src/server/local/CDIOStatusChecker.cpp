/*
 * Sends "GetRelayStatus" to the data service and builds a "DIO" document with a "DIs" and a "DOs"
 * element. Each item is read from numbered fields such as InputName1 or RelayCameras2. Counts from
 * the answer are clamped before they bound the item loops, and each relay's T/F camera string is
 * rewritten as a list of camera numbers.
 */
#include "server/local/CDIOStatusChecker.h"

#include <string>
#include <tinyxml.h>

#include "common/util/StrFormat.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "recorder/wire/FieldText.h"
#include "server/local/LocalServiceRequest.h"
#include "server/local/ServiceXml.h"

namespace {
constexpr long CMD_GET_RELAY_STATUS = 72;
constexpr unsigned int GET_RELAY_STATUS_TIMEOUT_MS = 10000;

// A negative count becomes 0 and anything above 256 becomes 256. An "InputCount" of 300 therefore
// yields 256 items. A missing field reads as 0.
long CappedCount(CFastParser& parser, const char* name) {
  long n = parser.GetLongField(name, 0);
  if (n < 0) return 0;
  return n > CDIOStatusChecker::MAX_DIO_ITEMS ? CDIOStatusChecker::MAX_DIO_ITEMS : n;
}

}  // namespace

int CDIOStatusChecker::ProcessDIOStatusCheck(CFastParser& parser) {
  CFastRequest request;
  request.ServerCommand(CMD_GET_RELAY_STATUS);
  return LocalServiceRequest(m_nPort, request, GET_RELAY_STATUS_TIMEOUT_MS, &parser) == ELocalServiceResult::OK;
}

TiXmlElement* CDIOStatusChecker::CreateDIStatusXmlNode(CFastParser& parser) {
  auto* dis = new TiXmlElement("DIs");
  long count = CappedCount(parser, "InputCount");
  dis->SetAttribute("Count", static_cast<int>(count));
  // Field numbering starts at 1, matching the "number" attribute.
  for (long i = 1; i <= count; ++i) {
    auto* item = new TiXmlElement("item");
    item->SetAttribute("number", static_cast<int>(i));
    item->SetAttribute("name", FieldText(parser, str::Format<char>("InputName%ld", i).c_str()).GetString());
    item->SetAttribute("status",
                       static_cast<int>(parser.GetLongField(str::Format<char>("InputStatus%ld", i).c_str(), 0)));
    dis->LinkEndChild(item);
  }
  return dis;
}

TiXmlElement* CDIOStatusChecker::CreateDOStatusXmlNode(CFastParser& parser) {
  auto* dos = new TiXmlElement("DOs");
  long count = CappedCount(parser, "RelayCount");
  dos->SetAttribute("Count", static_cast<int>(count));
  for (long i = 1; i <= count; ++i) {
    auto* item = new TiXmlElement("item");
    item->SetAttribute("number", static_cast<int>(i));
    item->SetAttribute("name", FieldText(parser, str::Format<char>("RelayName%ld", i).c_str()).GetString());
    CString enabled = FieldText(parser, str::Format<char>("RelayEnabled%ld", i).c_str());
    // Only a case-insensitive "True" counts as enabled. "1" or "yes" give 0.
    item->SetAttribute("enabled", enabled.CompareNoCase("True") == 0 ? 1 : 0);
    CString cameras = FieldText(parser, str::Format<char>("RelayCameras%ld", i).c_str());
    // Rewrites the string in place, so the attribute gets the number list rather than the raw
    // flags.
    GetDOCamerasString(cameras);
    item->SetAttribute("cameras", cameras.GetString());
    dos->LinkEndChild(item);
  }
  return dos;
}

void CDIOStatusChecker::GetDOCamerasString(CString& cameras) {
  std::string list;
  // Only the first 256 flags are looked at.
  int n = cameras.GetLength() < MAX_RELAY_CAMERAS ? cameras.GetLength() : MAX_RELAY_CAMERAS;
  for (int k = 0; k < n; ++k) {
    // Only an upper-case 'T' selects a camera. "TFT" gives "1:3", while "tFF" or "FFF" give "-1".
    if (cameras[k] != 'T') continue;
    if (!list.empty()) list += ':';
    list += std::to_string(k + 1);
  }
  cameras = list.empty() ? "-1" : list.c_str();
}

int CDIOStatusChecker::GetDIOStatusXml(CString& xml) {
  TiXmlDocument doc;
  AddXmlDeclaration(doc);
  auto* dio = new TiXmlElement("DIO");
  doc.LinkEndChild(dio);
  CFastParser parser;
  // The document is printed either way. On failure "DIO" has no children and 0 is returned.
  int ok = ProcessDIOStatusCheck(parser);
  if (ok) {
    dio->LinkEndChild(CreateDIStatusXmlNode(parser));
    dio->LinkEndChild(CreateDOStatusXmlNode(parser));
  }
  xml = PrintCompact(doc).c_str();
  return ok;
}
