/*
 * Holds the POS terminals and their register-to-camera maps, read from the registry or given
 * directly. It answers which camera and preset belong to a register, and which registers belong to
 * a camera. AddTerminal parses each terminal's map text once into "camera:preset" values, so
 * GetPriorityCamera and GetCameraPosSettings only read the parsed maps. The digital-PTZ test is
 * held as a function, so the registry-free constructor can supply its own.
 */
#include "server/pos/CPOSSettings.h"

#include <cstdlib>

#include "common/settings/CRegistry.h"
#include "common/util/StrFormat.h"

namespace POS {

namespace {

// The first ":"-part of a "camera:preset" value.
std::string CameraPart(const std::string& value) { return value.substr(0, value.find(':')); }

std::string PresetPart(const std::string& value) {
  size_t colon = value.find(':');
  return colon == std::string::npos ? std::string() : value.substr(colon + 1);
}

}  // namespace

CPOSSettings::CPOSSettings() : m_isDigitalPTZ(&CPOSSettings::IsDigitalPTZ) {
  CRegistry reg(POS_SETTINGS_NODE);
  // With an external source every terminal counts as enabled, whatever its own enabled value.
  const bool external = reg.ReadIntValue("POSExternalSource", 0) != 0;
  for (long n = 1; n <= MAX_TERMINALS; ++n) {
    TerminalSetting s;
    s.terminal = n;
    s.enabled = external ? 1 : reg.ReadIntValue(str::Format<char>("POS%ldEnabled", n).c_str(), 0) != 0;
    s.map = reg.ReadVStringValue(str::Format<char>("POS%ldPriorityCameraMap", n).c_str(), "");
    AddTerminal(s);
  }
}

CPOSSettings::CPOSSettings(const std::vector<TerminalSetting>& terminals, DigitalPTZTest isDigitalPTZ)
    : m_isDigitalPTZ(std::move(isDigitalPTZ)) {
  for (const TerminalSetting& s : terminals) AddTerminal(s);
}

CPOSSettings::~CPOSSettings() = default;

void CPOSSettings::AddTerminal(const TerminalSetting& s) {
  // Terminals outside 1..MAX_TERMINALS are dropped; a terminal number given twice keeps the later
  // one.
  if (s.terminal < 1 || s.terminal > MAX_TERMINALS) return;
  auto t = std::make_unique<Terminal>();
  t->number = s.terminal;
  t->enabled = s.enabled ? 1 : 0;
  CStringArray entries;
  // Entries are "register:camera[:preset]", split by ";". "A:3:5;B:4" stores A as "3:5" when
  // channel 2 is digital PTZ (else "3:-1") and B as "4:-1". An entry without a camera is skipped,
  // and a repeated register keeps the last value.
  DivStr(s.map, entries, ";");
  for (int i = 0; i < entries.GetSize(); ++i) {
    CStringArray parts;
    int n = DivStr(entries[i], parts, ":");
    if (n < 2) continue;
    std::string preset = "-1";
    if (n >= 3 && m_isDigitalPTZ(std::atol(parts[1]) - 1)) preset = parts[2].GetString();
    t->map[parts[0].GetString()] = std::string(parts[1].GetString()) + ":" + preset;
  }
  m_terminals[s.terminal] = std::move(t);
}

int CPOSSettings::DivStr(CString text, CStringArray& parts, CString separator) {
  parts.RemoveAll();
  const int sepLength = separator.GetLength();
  // An empty separator leaves the whole text as one part, or no part when the text is empty.
  if (sepLength == 0) {
    if (!text.IsEmpty()) parts.Add(text);
    return parts.GetSize();
  }
  int at = 0;
  const int length = text.GetLength();
  while (at < length) {
    while (at < length && text.Mid(at, sepLength) == separator) at += sepLength;
    if (at >= length) break;
    int next = text.Find(separator, at);
    if (next < 0) next = length;
    parts.Add(text.Mid(at, next - at));
    at = next;
  }
  return parts.GetSize();
}

bool CPOSSettings::IsDigitalPTZ(long channel) {
  // The channel is 0-based here and 1-based in the registry key. A type of 0 (also read when the
  // value is absent) or 37 counts as digital PTZ.
  CRegistry reg(str::Format<char>("Orvex DVR\\Channel%ld\\", channel + 1).c_str());
  unsigned int type = reg.ReadIntValue("CameraControlType", 0);
  return type == 0 || type == 37;
}

CString CPOSSettings::GetPriorityCamera(const CString& terminal, const CString& registerKey) const {
  for (const auto& t : m_terminals) {
    if (!t) continue;
    // Terminal numbers are matched as decimal text, and the first register with the key gives its
    // camera part.
    if (std::to_string(t->number) != terminal.GetString()) continue;
    for (const auto& [key, value] : t->map)
      if (key == registerKey.GetString()) return CameraPart(value).c_str();
  }
  return CString();
}

void CPOSSettings::GetCameraPosSettings(int camera, CCameraPosSettings& out) const {
  out.camera = camera;
  const std::string wanted = std::to_string(camera);
  for (const auto& t : m_terminals) {
    if (!t) continue;
    for (const auto& [key, value] : t->map) {
      if (CameraPart(value) != wanted) continue;
      // hasPOS needs an enabled terminal, but disabled terminals still add their registers below.
      if (t->enabled) out.hasPOS = true;
      std::string preset = PresetPart(value);
      // The preset is checked again against this camera, so a stored preset is reported only while
      // the camera is digital PTZ.
      if (preset.empty() || !m_isDigitalPTZ(camera - 1)) preset = "-1";
      out.terminal2Register.insert(str::Format<char>("%ld:%s", t->number, key.c_str()));
      out.terminal2Register2DigiPreset.insert(str::Format<char>("%ld:%s:%s", t->number, key.c_str(), preset.c_str()));
    }
  }
}

namespace {
// The sets keep items sorted and without duplicates; a null separator joins them with nothing
// between.
CString Join(const std::set<std::string>& items, const char* separator) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += separator ? separator : "";
    out += s;
  }
  return out.c_str();
}
}  // namespace

CString CCameraPosSettings::GetTerminal2RegisterMap(const char* separator) const {
  return Join(terminal2Register, separator);
}

CString CCameraPosSettings::GetTerminal2Register2DigiPresetMap(const char* separator) const {
  return Join(terminal2Register2DigiPreset, separator);
}

}  // namespace POS
