// The server description of "get /xml": product and versions, the cameras the user may see
// with their capabilities, the recorder's ports and the user's feature rights. Printed with
// four blanks of indentation per level.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "compat/strings/CString.h"
#include "server/local/ServiceXml.h"
#include "server/http/_Authentication_Permissions.h"

class TiXmlElement;
namespace POS {
class CPOSSettings;
}

// One digital preset of a camera.
struct DigitalPreset {
  long number = 0;  // "No", 1-based
  CString name;
  CString sourceInfo;
};

// What the description says of one camera, as read from its settings.
struct ServerXmlCamera {
  long ipCameraType = 3;       // "IPCameraType"; 68 is never listed
  CString name;
  long cameraControlType = 0;  // "CameraControlType" of the channel node
  int heatmap = 0;
  int substream = 0;
  int audiotalk = 0;
  int digitalPTZ = 0;          // IsDigitalPTZ
  long digitalPresetCount = 0; // "Count" of "DigitalPresets"
  std::vector<DigitalPreset> presets;  // those with a source info
  int pos = -1;                // -1: not asked ("checkpos=" not above 0)
  CString posMap;              // terminal-to-register map
  CString posPresetMap;        // terminal-to-register-to-digital-preset map
};

// The product-wide part of the description.
struct ServerXmlHeader {
  CString product;
  ServerVersions versions;
  CString company;
  CString time;     // CDateTime::FormatGeneric of now
  CString serial;   // MAC text
  CString sitename;
  int rapidstream = 1;  // "ReduceResolutionForClient"
};

struct ServerXmlRequest {
  const int* cameraRights = nullptr;  // 32 entries
  std::function<bool(long)> isChannelRunning;  // 0-based channel
  _Authentication_Permissions permissions;
  long checkpos = 0;  // "checkpos="
};

// Settings-backed readers.
ServerXmlHeader ReadServerXmlHeader(const ServerVersions& versions);
// The camera n (1-based); the POS attributes only with a camera map (read once per document).
ServerXmlCamera ReadServerXmlCamera(long n, const POS::CPOSSettings* pos);
int IsDigitalPTZ(long camera);
int IsSupportSubStream(long camera);
int IsK410AnalogCamera(long camera);
int IsK410AnalogDisableSub();
// The presets of a 0-based camera, or null when its count is 0.
TiXmlElement* CreateDigitalPresetsNode(long camera);
TiXmlElement* CreatePermissionsNode(const _Authentication_Permissions& permissions);

// The document text. readCamera gives camera n (1-based); ports is the "ports" element
// (taken over), null for CDvrPorts::CreatePortsXmlNode.
std::string CreateServerXml(const ServerXmlHeader& header, const ServerXmlRequest& request,
                            const std::function<ServerXmlCamera(long n)>& readCamera, TiXmlElement* ports);
// The same from the settings.
std::string CreateServerXml(const ServerVersions& versions, const ServerXmlRequest& request);
