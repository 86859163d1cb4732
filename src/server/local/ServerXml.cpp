/*
 * Reads camera, product and preset settings from the registry store and builds the server
 * description with TinyXML. CreateServerXml walks the 32 channels, keeps those the user may see
 * and whose stream runs, asks readCamera for each, and then appends the ports and permissions
 * elements. The settings-backed overload reads the header once and opens POS settings only when
 * checkpos asks for them. Elements are created with new and linked to their parent, so the
 * document frees them.
 */
#include "server/local/ServerXml.h"

#include <memory>
#include <tinyxml.h>

#include "common/settings/CDvrSettings.h"
#include "common/settings/CRegistry.h"
#include "common/util/Conversions.h"
#include "common/system/MacAddress.h"
#include "common/settings/OEMBranding.h"
#include "common/util/StrFormat.h"
#include "compat/time/CDateTime.h"
#include "server/local/CDvrPorts.h"
#include "server/pos/CPOSSettings.h"

namespace {

constexpr long HIDDEN_IP_CAMERA_TYPE = 68;
constexpr long K410_IP_CAMERA_TYPE = 19;
constexpr unsigned int K410_ENCODER_PORT = 22788;
constexpr long MAX_DIGITAL_PRESETS = 256;

// camera is 0-based but the key counts from 1, so camera 0 reads Channel1.
std::string ChannelNode(long camera) { return str::Format<char>("Orvex DVR\\Channel%ld\\", camera + 1); }
std::string AnalyticsNode(long camera) { return ChannelNode(camera) + "Analytics\\"; }

const char* Flag(int on) { return on ? "1" : "0"; }

CString Utf8(const CString& text) { return UTF8Conversion(text); }

}  // namespace

// The type is read from the camera's Analytics node, not the channel node that gives the ptz flag.
// A missing value (0) counts as digital PTZ.
int IsDigitalPTZ(long camera) {
  CRegistry reg(AnalyticsNode(camera).c_str());
  unsigned int type = reg.ReadIntValue("CameraControlType", 0);
  return type == 0 || type == 37;
}

int IsK410AnalogDisableSub() {
  // The store keeps the keys below "SOFTWARE\QRT Tech\" without that prefix.
  CRegistry reg("Orvex K410\\");
  return reg.ReadIntValue("DisableSubStream", 0) == 1;
}

int IsK410AnalogCamera(long camera) {
  CRegistry reg(ChannelNode(camera).c_str());
  return reg.ReadIntValue("IPCameraEnabled", 0) != 0 && reg.ReadIntValue("IPCameraType", 3) == K410_IP_CAMERA_TYPE &&
         reg.ReadVStringValue("IPCameraAddress", "") == "127.0.0.1" &&
         reg.ReadIntValue("IPCameraPort", 80) == K410_ENCODER_PORT;
}

// The first match decides: the encoder case above follows the product-wide switch, an enabled IP
// camera gives its IPCameraSubStream, BoardType 19 gives SubStreamResolution (default 2), and
// anything else gives 0. Values above 1 pass through unchanged into the attribute.
int IsSupportSubStream(long camera) {
  if (IsK410AnalogCamera(camera)) return IsK410AnalogDisableSub() ? 0 : 1;
  CRegistry channel(ChannelNode(camera).c_str());
  if (channel.ReadIntValue("IPCameraEnabled", 0) != 0) return static_cast<int>(channel.ReadIntValue("IPCameraSubStream", 0));
  CRegistry product("Orvex DVR\\");
  if (product.ReadIntValue("BoardType", 0) == 19) return static_cast<int>(product.ReadIntValue("SubStreamResolution", 2));
  return 0;
}

namespace {

// Returns the stored count capped at 256, not the number kept. Presets with an empty source info
// are skipped, so Count 3 with preset 2 empty gives 3 and keeps presets numbered 1 and 3.
long ReadDigitalPresets(long camera, std::vector<DigitalPreset>& presets) {
  CRegistry reg((ChannelNode(camera) + "DigitalPresets\\").c_str());
  long count = static_cast<long>(reg.ReadIntValue("Count", 0));
  if (count > MAX_DIGITAL_PRESETS) count = MAX_DIGITAL_PRESETS;
  for (long k = 1; k <= count; ++k) {
    CRegistry preset(
        str::Format<char>("Orvex DVR\\Channel%ld\\DigitalPresets\\DigitalPreset%ld\\", camera + 1, k).c_str());
    DigitalPreset p;
    p.number = k;
    p.name = preset.ReadVStringValue("Name", "");
    p.sourceInfo = preset.ReadVStringValue("DigitalPresetSourceInfo", "");
    if (!p.sourceInfo.IsEmpty()) presets.push_back(p);
  }
  return count;
}

// Names and source infos become UTF-8 attributes. The caller owns the element until it links it.
TiXmlElement* PresetsElement(const std::vector<DigitalPreset>& presets) {
  auto* node = new TiXmlElement("digipresets");
  for (const DigitalPreset& p : presets) {
    auto* preset = new TiXmlElement("preset");
    preset->SetAttribute("No", static_cast<int>(p.number));
    preset->SetAttribute("Name", Utf8(p.name).GetString());
    preset->SetAttribute("SourceInfo", Utf8(p.sourceInfo).GetString());
    node->LinkEndChild(preset);
  }
  return node;
}

}  // namespace

// A non-zero count yields an element even when every preset was skipped, which leaves it without
// children.
TiXmlElement* CreateDigitalPresetsNode(long camera) {
  std::vector<DigitalPreset> presets;
  if (ReadDigitalPresets(camera, presets) == 0) return nullptr;
  return PresetsElement(presets);
}

// GCC 12 at -O2 reports a false -Wrestrict inside std::string::assign as inlined from
// TinyXML's text node here (GCC bug 105329); nothing overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TiXmlElement* CreatePermissionsNode(const _Authentication_Permissions& p) {
  auto* node = new TiXmlElement("permissions");
  const std::pair<const char*, int> rights[] = {
      {"viewlive", p.viewlive},   {"viewplayback", p.viewplayback},   {"ptz", p.ptz},
      {"relay", p.relay},         {"poslive", p.poslive},             {"alarm", p.alarm},
      {"audiolive", p.audiolive}, {"audioplayback", p.audioplayback}, {"audioexport", p.audioexport},
      {"audiotalk", p.audiotalk}};
  for (const auto& [name, on] : rights) {
    auto* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(Flag(on)));
    node->LinkEndChild(e);
  }
  return node;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The clock, MAC address and settings are read at call time. A missing ReduceResolutionForClient
// reads as on.
ServerXmlHeader ReadServerXmlHeader(const ServerVersions& versions) {
  ServerXmlHeader h;
  h.product = GetOEMServerProductName();
  h.versions = versions;
  h.company = GetOEMCompanyName();
  h.time = CDateTime::GetCurrentTime().FormatGeneric();
  h.serial = GetMacAddress();
  CDvrSettings settings;
  h.sitename = settings.GetSiteName();
  CRegistry product("Orvex DVR\\");
  h.rapidstream = product.ReadIntValue("ReduceResolutionForClient", 1) != 0;
  return h;
}

// A camera of type 68 returns right after its type is read, with every other field at its default.
// Without POS settings, pos stays -1 and no POS attributes are written. Presets are read only for
// digital-PTZ cameras.
ServerXmlCamera ReadServerXmlCamera(long n, const POS::CPOSSettings* pos) {
  ServerXmlCamera c;
  const long camera = n - 1;
  CRegistry channel(ChannelNode(camera).c_str());
  c.ipCameraType = static_cast<long>(channel.ReadIntValue("IPCameraType", 3));
  if (c.ipCameraType == HIDDEN_IP_CAMERA_TYPE) return c;
  CDvrSettings settings;
  c.name = settings.GetCameraName(static_cast<int>(camera));
  c.cameraControlType = static_cast<long>(channel.ReadIntValue("CameraControlType", 0));
  CRegistry analytics(AnalyticsNode(camera).c_str());
  c.heatmap = analytics.ReadIntValue("GenerateHeatmap", 0) != 0;
  c.substream = IsSupportSubStream(camera);
  CString talkDevice = channel.ReadVStringValue("PriorityAudioTalkDevice", "");
  // Talk is on with IPCameraAudioTalk 1, or with any talk device other than empty or Disabled.
  c.audiotalk = channel.ReadIntValue("IPCameraAudioTalk", 0) == 1 || (!talkDevice.IsEmpty() && talkDevice != "Disabled");
  if (pos != nullptr) {
    POS::CCameraPosSettings view;
    pos->GetCameraPosSettings(static_cast<int>(n), view);
    c.pos = view.hasPOS ? 1 : 0;
    c.posMap = view.GetTerminal2RegisterMap(";");
    c.posPresetMap = view.GetTerminal2Register2DigiPresetMap(";");
  }
  c.digitalPTZ = IsDigitalPTZ(camera);
  if (c.digitalPTZ) c.digitalPresetCount = ReadDigitalPresets(camera, c.presets);
  return c;
}

std::string CreateServerXml(const ServerXmlHeader& h, const ServerXmlRequest& request,
                            const std::function<ServerXmlCamera(long n)>& readCamera, TiXmlElement* ports) {
  TiXmlDocument doc;
  AddXmlDeclaration(doc);
  auto* root = new TiXmlElement("root");
  root->SetAttribute("product", Utf8(h.product).GetString());
  root->SetAttribute("serviceversion", Utf8(h.versions.service).GetString());
  root->SetAttribute("orvexversion", Utf8(h.versions.orvex).GetString());
  root->SetAttribute("company", Utf8(h.company).GetString());
  root->SetAttribute("time", Utf8(h.time).GetString());
  root->SetAttribute("serial", Utf8(h.serial).GetString());
  root->SetAttribute("sitename", Utf8(h.sitename).GetString());
  root->SetAttribute("servertype", "0");
  root->SetAttribute("supportsmartsearch", "1");
  doc.LinkEndChild(root);

  auto* cameras = new TiXmlElement("cameras");
  root->LinkEndChild(cameras);
  for (long n = 1; n <= 32; ++n) {
    // A null rights array or an empty isChannelRunning lists no camera at all. Both take 0-based
    // channels.
    if (request.cameraRights == nullptr || !request.cameraRights[n - 1]) continue;
    if (!request.isChannelRunning || !request.isChannelRunning(n - 1)) continue;
    ServerXmlCamera c = readCamera(n);
    if (c.ipCameraType == HIDDEN_IP_CAMERA_TYPE) continue;
    auto* camera = new TiXmlElement("camera");
    camera->SetAttribute("number", static_cast<int>(n));
    camera->SetAttribute("name", Utf8(c.name).GetString());
    // Control types 0, 37 and 38 turn the ptz flag off.
    camera->SetAttribute("ptz", Flag(c.cameraControlType != 0 && c.cameraControlType != 37 && c.cameraControlType != 38));
    camera->SetAttribute("heatmap", Flag(c.heatmap));
    camera->SetAttribute("substream", c.substream);
    camera->SetAttribute("rapaidstream", Flag(h.rapidstream));
    camera->SetAttribute("rapidstream", Flag(h.rapidstream));
    camera->SetAttribute("audiotalk", Flag(c.audiotalk));
    // The two maps are written only for cameras that have POS.
    if (request.checkpos > 0 && c.pos >= 0) {
      camera->SetAttribute("pos", Flag(c.pos));
      if (c.pos) {
        camera->SetAttribute("pos_terminal2register_map", Utf8(c.posMap).GetString());
        camera->SetAttribute("pos_terminal2register2digipreset_map", Utf8(c.posPresetMap).GetString());
      }
    }
    if (c.digitalPTZ && c.digitalPresetCount > 0) camera->LinkEndChild(PresetsElement(c.presets));
    cameras->LinkEndChild(camera);
  }

  // root takes ownership of ports here. A null value is replaced by a freshly built ports element.
  root->LinkEndChild(ports != nullptr ? ports : Ports::CDvrPorts::CreatePortsXmlNode());
  root->LinkEndChild(CreatePermissionsNode(request.permissions));

  TiXmlPrinter printer;
  printer.SetIndent("    ");
  printer.SetLineBreak("\n");
  doc.Accept(&printer);
  return printer.CStr();
}

std::string CreateServerXml(const ServerVersions& versions, const ServerXmlRequest& request) {
  std::unique_ptr<POS::CPOSSettings> pos;
  // One POS settings object serves every camera. The lambda captures it by reference and runs only
  // inside this call, while pos still lives.
  if (request.checkpos > 0) pos = std::make_unique<POS::CPOSSettings>();
  return CreateServerXml(ReadServerXmlHeader(versions), request,
                         [&pos](long n) { return ReadServerXmlCamera(n, pos.get()); }, nullptr);
}
