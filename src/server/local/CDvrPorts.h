// The recorder's TCP ports as the settings node "Orvex DVR\IPPorts\" holds them, and the
// "ports" element of the server description built from them.
#pragma once

class TiXmlElement;

namespace Ports {

struct PortCfgItem {
  const char* portValue;     // settings value of the port number
  unsigned int defaultPort;
  const char* enabledValue;  // settings value of the enabled flag
  unsigned int defaultEnabled;
  const char* xmlElement;    // element name in the "ports" element
};

constexpr int PORT_CFG_ITEM_COUNT = 9;
extern const PortCfgItem PortCfgItems[PORT_CFG_ITEM_COUNT];

// Rows of PortCfgItems used by the local command exchanges.
enum EPortCfgItem { DataPort = 0, LivePort = 1, CameraControlPort = 4, SmartSearchPort = 6, HTTPPort = 8 };

class CDvrPorts {
 public:
  static constexpr const char* IPPORTS_NODE = "Orvex DVR\\IPPorts\\";
  static constexpr const char* PRODUCT_NODE = "Orvex DVR\\";

  // The port number of a row, read from the settings (its default when unset).
  static unsigned int GetPort(EPortCfgItem item);
  // A new element "ports" (owned by the caller): one child per row with "enabled" and the
  // port as text, then "https_only" and "http_only" on "ports".
  static TiXmlElement* CreatePortsXmlNode();
};

}  // namespace Ports
