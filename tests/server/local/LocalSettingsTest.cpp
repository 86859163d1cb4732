// The recorder's ports, POS camera map and camera settings as the stored settings give them
// (stand-in store and memcached).
#include <gtest/gtest.h>

#include <string>

#include <tinyxml.h>

#include "SettingsTestSupport.h"
#include "server/local/CDvrPorts.h"
#include "server/pos/CPOSSettings.h"
#include "server/local/ServerXml.h"
#include "server/local/ServiceXml.h"

namespace settingstest {
namespace {

class LocalSettingsTest : public SettingsTest {
 protected:
  // EmptyStore comes after the base SetUp, so each test starts from the store that setup leaves
  // and adds only its own keys. Any key a test leaves out comes back as the default, such as 22807
  // for the smart search port.
  void SetUp() override {
    SettingsTest::SetUp();
    EmptyStore();
  }
  // Store takes a type-tagged text, so Dword(path, "Data", 23801) stores dword:23801 under that
  // path and name.
  void Dword(const std::string& path, const std::string& name, int value) {
    Store(path, name, "dword:" + std::to_string(value));
  }
  void Text(const std::string& path, const std::string& name, const std::string& value) {
    Store(path, name, "string:" + value);
  }
};

// Prints e on one line with no indent or line breaks, so a whole element can be compared against
// one literal. e is deleted after printing, so callers hand over a node they created and must not
// use it again.
std::string Compact(TiXmlElement* e) {
  TiXmlPrinter printer;
  printer.SetIndent("");
  printer.SetLineBreak("");
  e->Accept(&printer);
  delete e;
  return printer.CStr();
}

TEST_F(LocalSettingsTest, PortsFromTheSettings) {
  // Only Data and CameraControl get new numbers here; the other ports keep their defaults, such as
  // 22802 and 22803.
  Dword("Orvex DVR\\IPPorts\\", "Data", 23801);
  Dword("Orvex DVR\\IPPorts\\", "CameraControl", 23805);
  // ChatEnabled 0 sets port_chat's enabled attribute to 0, while its number stays 22809.
  Dword("Orvex DVR\\IPPorts\\", "ChatEnabled", 0);
  // This key sits one level up, beside IPPorts, and sets https_only on the ports element;
  // http_only stays 0.
  Dword("Orvex DVR\\", "HTTPSOnlyEnabled", 1);
  EXPECT_EQ(Ports::CDvrPorts::GetPort(Ports::DataPort), 23801u);
  EXPECT_EQ(Ports::CDvrPorts::GetPort(Ports::CameraControlPort), 23805u);
  EXPECT_EQ(Ports::CDvrPorts::GetPort(Ports::SmartSearchPort), 22807u);
  EXPECT_EQ(Compact(Ports::CDvrPorts::CreatePortsXmlNode()),
            "<ports https_only=\"1\" http_only=\"0\"><port_data enabled=\"1\">23801</port_data>"
            "<port_live enabled=\"1\">22802</port_live><port_playback enabled=\"1\">22803</port_playback>"
            "<port_remoteupdates enabled=\"1\">22804</port_remoteupdates>"
            "<port_cameracontrol enabled=\"1\">23805</port_cameracontrol>"
            "<port_remotereg enabled=\"1\">22806</port_remotereg><port_smartsearch enabled=\"1\">22807</port_smartsearch>"
            "<port_chat enabled=\"0\">22809</port_chat><port_httpd enabled=\"1\">22810</port_httpd></ports>");
}

TEST_F(LocalSettingsTest, CameraMapFromTheSettings) {
  Dword("Orvex DVR\\POSSettings\\", "POS3Enabled", 1);
  // Entries are split at semicolons as register:camera, with an optional third field for the
  // preset. Register 12 goes to camera 5, and register 0012 goes to camera 7 with preset 2.
  Text("Orvex DVR\\POSSettings\\", "POS3PriorityCameraMap", "12:5;0012:7:2");
  Text("Orvex DVR\\POSSettings\\", "POS4PriorityCameraMap", "9:7:4");
  Dword("Orvex DVR\\Channel7\\", "CameraControlType", 37);
  POS::CPOSSettings settings;
  // Register ids are matched as text, so 0012 and 12 stay apart and give cameras 7 and 5.
  EXPECT_STREQ(settings.GetPriorityCamera("3", "0012").GetString(), "7");
  EXPECT_STREQ(settings.GetPriorityCamera("3", "12").GetString(), "5");
  POS::CCameraPosSettings view;
  settings.GetCameraPosSettings(7, view);
  EXPECT_TRUE(view.hasPOS);
  // Camera 7's map joins terminal:register:preset with the given separator. It lists terminal 3
  // (register 0012, preset 2), then terminal 4 (register 9, preset 4).
  EXPECT_STREQ(view.GetTerminal2Register2DigiPresetMap(";").GetString(), "3:0012:2;4:9:4");

  // A camera with mechanical pan-tilt-zoom has no digital presets.
  Dword("Orvex DVR\\Channel5\\", "CameraControlType", 5);
  POS::CCameraPosSettings five;
  // This CPOSSettings is made after channel 5's control type is stored, so it reads that value.
  // Terminal 3's register 12 keeps its entry, but the preset becomes -1.
  POS::CPOSSettings().GetCameraPosSettings(5, five);
  EXPECT_STREQ(five.GetTerminal2Register2DigiPresetMap(";").GetString(), "3:12:-1");
}

// Settings are cached once read: the external source is stored before anything is read.
TEST_F(LocalSettingsTest, ExternalSourceEnablesEveryTerminal) {
  Dword("Orvex DVR\\POSSettings\\", "POSExternalSource", 1);
  // No POS9Enabled is stored, yet terminal 9's map still gives camera 8 a POS through the external
  // source.
  Text("Orvex DVR\\POSSettings\\", "POS9PriorityCameraMap", "1:8");
  POS::CCameraPosSettings eight;
  POS::CPOSSettings().GetCameraPosSettings(8, eight);
  EXPECT_TRUE(eight.hasPOS);
}

TEST_F(LocalSettingsTest, ServerXmlFromTheSettings) {
  // IP camera type 68 keeps channel 2 out of the list, even though rights and running cover it.
  Dword("Orvex DVR\\Channel2\\", "IPCameraType", 68);
  Text("Orvex DVR\\Channel1\\", "CameraName", "Front");
  Dword("Orvex DVR\\Channel1\\DigitalPresets\\", "Count", 3);
  for (int k : {1, 2, 3}) {
    std::string key = "Orvex DVR\\Channel1\\DigitalPresets\\DigitalPreset" + std::to_string(k) + "\\";
    Text(key, "Name", "P" + std::to_string(k));
    // Preset 2 has no source info and is left out of digipresets; presets 1 and 3 keep their
    // numbers.
    if (k != 2) Text(key, "DigitalPresetSourceInfo", "src" + std::to_string(k));
  }
  Dword("Orvex DVR\\Channel3\\", "CameraControlType", 38);
  Dword("Orvex DVR\\Channel3\\", "IPCameraAudioTalk", 1);
  Dword("Orvex DVR\\Channel3\\Analytics\\", "GenerateHeatmap", 1);
  Dword("Orvex DVR\\Channel3\\Analytics\\", "CameraControlType", 5);
  Dword("Orvex DVR\\Channel3\\", "IPCameraEnabled", 1);
  Dword("Orvex DVR\\Channel3\\", "IPCameraSubStream", 1);
  Dword("Orvex DVR\\", "ReduceResolutionForClient", 0);
  Dword("Orvex DVR\\POSSettings\\", "POS1Enabled", 1);
  // Register 4 of terminal 1 maps to camera 3. This gives camera 3 pos=1 and the map 1:4, and
  // 1:4:-1 because there is no preset field.
  Text("Orvex DVR\\POSSettings\\", "POS1PriorityCameraMap", "4:3");

  int rights[32] = {1, 1, 1};
  ServerXmlRequest request;
  request.cameraRights = rights;
  request.isChannelRunning = [](long) { return true; };
  request.checkpos = 1;
  // Only versions and the request are passed. Camera details, ports and site data all come from
  // the stored settings.
  std::string xml = CreateServerXml(ServerVersions{"12.49.0000", "7.0.327"}, request);
  // Only the cameras section is compared, from <cameras> up to just before </cameras>, so the
  // indentation before the closing tag ends the expected text.
  size_t from = xml.find("<cameras>");
  size_t to = xml.find("</cameras>");
  ASSERT_NE(to, std::string::npos) << xml;
  EXPECT_EQ(xml.substr(from, to - from),
            "<cameras>\n"
            "        <camera number=\"1\" name=\"Front\" ptz=\"0\" heatmap=\"0\" substream=\"0\" rapaidstream=\"0\" "
            "rapidstream=\"0\" audiotalk=\"0\" pos=\"0\">\n"
            "            <digipresets>\n"
            "                <preset No=\"1\" Name=\"P1\" SourceInfo=\"src1\" />\n"
            "                <preset No=\"3\" Name=\"P3\" SourceInfo=\"src3\" />\n"
            "            </digipresets>\n"
            "        </camera>\n"
            "        <camera number=\"3\" name=\"Cam3\" ptz=\"0\" heatmap=\"1\" substream=\"1\" rapaidstream=\"0\" "
            "rapidstream=\"0\" audiotalk=\"1\" pos=\"1\" pos_terminal2register_map=\"1:4\" "
            "pos_terminal2register2digipreset_map=\"1:4:-1\" />\n"
            "    ");
}

}  // namespace
}  // namespace settingstest
