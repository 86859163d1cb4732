// Digital input and relay status as XML, from the recorder's "GetRelayStatus" answer.
#pragma once

#include "compat/strings/CString.h"

class CFastParser;
class TiXmlElement;

class CDIOStatusChecker {
 public:
  // Counts and camera strings in a service answer are capped before they bound a loop.
  static constexpr long MAX_DIO_ITEMS = 256;
  static constexpr int MAX_RELAY_CAMERAS = 256;

  // port: the recorder's data service.
  explicit CDIOStatusChecker(unsigned int port) : m_nPort(port) {}

  // The "DIO" document, printed compactly; 1 when the status command succeeded (else "DIO"
  // is empty), the XML is produced either way.
  int GetDIOStatusXml(CString& xml);
  int ProcessDIOStatusCheck(CFastParser& parser);
  // New elements owned by the caller.
  static TiXmlElement* CreateDIStatusXmlNode(CFastParser& parser);
  static TiXmlElement* CreateDOStatusXmlNode(CFastParser& parser);
  // "T" at position k means camera k + 1; the numbers joined by ":", "-1" when none.
  static void GetDOCamerasString(CString& cameras);

 private:
  unsigned int m_nPort;
};
