// The recorder's point-of-sale camera map: for each terminal (1..256), whether it is enabled
// and which camera (and, for cameras with digital pan-tilt-zoom, which preset) watches each of
// its registers. Read from "Orvex DVR\POSSettings\".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compat/strings/CString.h"
#include "compat/strings/CStringArray.h"

namespace POS {

class CCameraPosSettings;

class CPOSSettings {
 public:
  static constexpr long MAX_TERMINALS = 256;
  static constexpr const char* POS_SETTINGS_NODE = "Orvex DVR\\POSSettings\\";

  // Whether a 0-based channel has digital pan-tilt-zoom.
  using DigitalPTZTest = std::function<bool(long channel)>;
  // One terminal's settings as stored.
  struct TerminalSetting {
    long terminal = 0;  // 1..256
    int enabled = 0;
    CString map;        // "register:camera[:preset];..."
  };

  // Reads every terminal from the settings.
  CPOSSettings();
  // The table from given settings, with the given digital pan-tilt-zoom test.
  CPOSSettings(const std::vector<TerminalSetting>& terminals, DigitalPTZTest isDigitalPTZ);
  ~CPOSSettings();
  CPOSSettings(const CPOSSettings&) = delete;
  CPOSSettings& operator=(const CPOSSettings&) = delete;

  // The camera text of a terminal ("%d") and register key, or empty.
  CString GetPriorityCamera(const CString& terminal, const CString& registerKey) const;
  void GetCameraPosSettings(int camera, CCameraPosSettings& out) const;
  // "CameraControlType" of the channel's node (0 or 37: digital).
  static bool IsDigitalPTZ(long channel);
  // Splits text at separator, skipping leading separators of each remaining piece; returns
  // the number of parts.
  static int DivStr(CString text, CStringArray& parts, CString separator);

 private:
  struct Terminal {
    long number = 0;
    int enabled = 0;
    std::map<std::string, std::string> map;  // register -> "camera:preset" ("-1" for none)
  };
  void AddTerminal(const TerminalSetting& setting);

  DigitalPTZTest m_isDigitalPTZ;
  std::unique_ptr<Terminal> m_terminals[MAX_TERMINALS + 1];  // slot 0 stays empty
};

// The per-camera view of the map, as the server description lists it.
class CCameraPosSettings {
 public:
  int camera = -1;
  std::set<std::string> terminal2Register;               // "%d:%s"
  std::set<std::string> terminal2Register2DigiPreset;    // "%d:%s:%s"
  bool hasPOS = false;

  CString GetTerminal2RegisterMap(const char* separator) const;
  CString GetTerminal2Register2DigiPresetMap(const char* separator) const;
};

}  // namespace POS
