/*
 * Holds the fixed table of the recorder's nine port rows and reads the rows from the settings.
 * GetPort serves one row by its enum index. CreatePortsXmlNode walks every row in table order and
 * adds the two HTTPS/HTTP-only flags from the product node.
 */
#include "server/local/CDvrPorts.h"

#include <tinyxml.h>

#include "common/settings/CRegistry.h"

namespace Ports {

// There is no row for 22808.
const PortCfgItem PortCfgItems[PORT_CFG_ITEM_COUNT] = {
    {"Data", 22801, "DataEnabled", 1, "port_data"},
    {"Live", 22802, "LiveEnabled", 1, "port_live"},
    {"Playback", 22803, "PlaybackEnabled", 1, "port_playback"},
    {"RemoteUpdates", 22804, "RemoteUpdatesEnabled", 1, "port_remoteupdates"},
    {"CameraControl", 22805, "CameraControlEnabled", 1, "port_cameracontrol"},
    {"RemoteRegistration", 22806, "RemoteRegistrationEnabled", 1, "port_remotereg"},
    {"SmartSearch", 22807, "SmartSearchEnabled", 1, "port_smartsearch"},
    {"Chat", 22809, "ChatEnabled", 1, "port_chat"},
    {"HTTP", 22810, "HTTPEnabled", 1, "port_httpd"},
};

unsigned int CDvrPorts::GetPort(EPortCfgItem item) {
  // The enum value indexes the table directly, so EPortCfgItem values must follow the table's row
  // order. HTTPPort 8 is the ninth row, "HTTP", because there is no 22808 row.
  const PortCfgItem& row = PortCfgItems[item];
  CRegistry reg(IPPORTS_NODE);
  // An unset value returns the row's default, for example 22801 for DataPort.
  return reg.ReadIntValue(row.portValue, row.defaultPort);
}

TiXmlElement* CDvrPorts::CreatePortsXmlNode() {
  auto* ports = new TiXmlElement("ports");
  CRegistry reg(IPPORTS_NODE);
  // Children appear in table order. Each row reads both of its values from the same opened node.
  for (const PortCfgItem& row : PortCfgItems) {
    unsigned int port = reg.ReadIntValue(row.portValue, row.defaultPort);
    unsigned int enabled = reg.ReadIntValue(row.enabledValue, row.defaultEnabled);
    auto* item = new TiXmlElement(row.xmlElement);
    // Any nonzero setting shows as "1".
    item->SetAttribute("enabled", enabled != 0 ? "1" : "0");
    item->LinkEndChild(new TiXmlText(std::to_string(port).c_str()));
    ports->LinkEndChild(item);
  }
  CRegistry product(PRODUCT_NODE);
  // Both flags default to 0 when the product node lacks them.
  ports->SetAttribute("https_only", static_cast<int>(product.ReadIntValue("HTTPSOnlyEnabled", 0)));
  ports->SetAttribute("http_only", static_cast<int>(product.ReadIntValue("HTTPOnlyEnabled", 0)));
  return ports;
}

}  // namespace Ports
