// Typed settings over the stand-in and a real memcached: every getter's default from an
// empty store in one table, stored values taking their place, and the storage destinations
// with their indexes.
#include <functional>
#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "common/settings/CDvrConfig.h"
#include "common/settings/CDvrSettings.h"

namespace settingstest {
namespace {

// GetNext returns the item at pos and advances it, leaving pos null after the last item, which
// ends the loop.
std::vector<std::string> Items(const CStringList& list) {
  std::vector<std::string> out;
  for (POSITION pos = list.GetHeadPosition(); pos;) out.push_back(list.GetNext(pos).GetString());
  return out;
}

// Every test starts from an emptied store, so anything not stored reads as its default.
class CDvrSettingsTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    EmptyStore();
  }
  // Writes a destination subkey with its Type and, only when given, its Path, so a destination
  // without a path can be tested.
  void Destination(const std::string& key, int type, const std::string& path) {
    Store("Orvex DVR\\Destinations\\" + key + "\\", "Type", "dword:" + std::to_string(type));
    if (!path.empty()) Store("Orvex DVR\\Destinations\\" + key + "\\", "Path", "string:" + path);
  }
  void Root(const std::string& name, int value) { Store("Orvex DVR\\", name, "dword:" + std::to_string(value)); }
};

// The lambdas capture s by reference, so every getter reads the same instance. Booleans and the
// record-speed check are turned into unsigned values to share one table.
TEST_F(CDvrSettingsTest, DefaultsFromAnEmptyStore) {
  CDvrSettings s;
  struct Case {
    const char* what;
    std::function<unsigned int()> get;
    unsigned int expected;
  };
  const Case numbers[] = {
      {"Data", [&] { return s.GetIPPortData(); }, 22801},
      {"Live", [&] { return s.GetIPPortLive(); }, 22802},
      {"HTTP", [&] { return s.GetIPPortHTTP(); }, 22810},
      {"CameraControl", [&] { return s.GetIPPortCameraControl(); }, 22805},
      {"Playback", [&] { return s.GetIPPortPlayback(); }, 22803},
      {"RemoteUpdates", [&] { return s.GetIPPortRemoteUpdates(); }, 22804},
      {"RemoteRegistration", [&] { return s.GetIPPortRemoteReg(); }, 22806},
      {"SmartSearch", [&] { return s.GetIPPortSmartSearch(); }, 22807},
      {"Chat", [&] { return s.GetIPPortChat(); }, 22809},
      {"WebBrowser", [&] { return s.GetIPPortWebBrowser(); }, 22812},
      {"Diagnostic", [&] { return s.GetIPPortDiagnostic(); }, 22701},
      {"LiveEnabled", [&] { return unsigned(s.IsIPPortLiveEnabled()); }, 1},
      {"HTTPEnabled", [&] { return unsigned(s.IsIPPortHTTPEnabled()); }, 1},
      {"DataEnabled", [&] { return unsigned(s.IsIPPortDataEnabled()); }, 1},
      {"ChatEnabled", [&] { return unsigned(s.IsIPPortChatEnabled()); }, 1},
      {"ACCameras", [&] { return unsigned(s.IsACCamerasEnabled()); }, 1},
      {"Debug", [&] { return unsigned(s.IsDebugOutputEnabled()); }, 0},
      {"Watchdog", [&] { return unsigned(s.IsWatchdogEnabled()); }, 1},
      {"ResolveClientName", [&] { return unsigned(s.IsResolveClientNameEnabled()); }, 0},
      {"ShowLiveCaptions", [&] { return unsigned(s.GetShowLiveCaptions()); }, 1},
      {"WatchdogInterval", [&] { return s.GetWatchdogInterval(); }, 249},
      {"MaxLockedFootagePercent", [&] { return s.GetMaxLockedFootagePercent(); }, 10},
      {"IPCameraSubStream(0)", [&] { return unsigned(s.IsSubStreamEnabled(0)); }, 0},
      {"IPCameraEnabled(3)", [&] { return unsigned(s.IsIPCameraEnabled(3)); }, 0},
      {"RecordResolution(0)", [&] { return s.GetRecordResolution(0); }, 0},
      {"COM1Baud", [&] { return s.GetCOMBaudRate(1); }, 2400},
      {"COM1DataBit", [&] { return s.GetCOMDataBits(1); }, 1},
      {"CustomHelp Enabled", [&] { return unsigned(s.IsCustomHelpEnabled()); }, 0},
      {"OffsiteBackup PreTimer", [&] { return s.GetOffsiteBackupPreTimer(); }, 1},
      {"CurrentRootDataPath", [&] { return unsigned(s.GetCurrentRootDataPathIndex(ePartitionData)); }, 1},
      {"CurrentRootAudioPath", [&] { return unsigned(s.GetCurrentRootAudioPathIndex()); }, 1},
      {"path count", [&] { return unsigned(s.GetCurrentPathCount(0)); }, 0},
      {"RecordSpeed(0)", [&] { return unsigned(s.GetRecordSpeed(0, 0) == -1.0f); }, 1},
      {"IsChannelEnabled(0)", [&] { return unsigned(s.IsChannelEnabled(0)); }, 0},
  };
  // The name streamed after the check identifies which default differs.
  for (const Case& c : numbers) EXPECT_EQ(c.get(), c.expected) << c.what;

  struct Text {
    const char* what;
    std::function<CString()> get;
    const char* expected;
  };
  // A default path gets "/" appended even after its backslash, and the alarm and POS paths add
  // their own folder to it. Camera names count from 1, so index 11 is Cam12.
  const Text texts[] = {
      {"SiteName", [&] { return s.GetSiteName(); }, "ORVEX Server"},
      {"CameraName(0)", [&] { return s.GetCameraName(0); }, "Cam1"},
      {"CameraName(11)", [&] { return s.GetCameraName(11); }, "Cam12"},
      {"CustomHelp MenuText", [&] { return s.GetCustomHelpMenuText(); }, "Custom"},
      {"CustomHelp Action", [&] { return s.GetCustomHelpAction(); }, ""},
      {"data path", [&] { return s.GetCurrentRootDataPath(ePartitionData); }, "F:\\Data\\/"},
      {"alarm path", [&] { return s.GetCurrentRootDataPath(ePartitionAlarm); }, "F:\\Data\\/ALARM\\"},
      {"POS path", [&] { return s.GetCurrentRootDataPath(ePartitionPOS); }, "F:\\Data\\/POS\\"},
      {"audio path", [&] { return s.GetCurrentRootAudioPath(); }, "F:\\Audio\\/"},
  };
  for (const Text& t : texts) EXPECT_STREQ(t.get(), t.expected) << t.what;

  HikCaptionSettings hik;
  // Zeroing the field first proves the 84 below comes from the getter.
  hik.nNameOffsetY = 0;
  s.GetHikCaptionSettings(&hik);
  EXPECT_EQ(hik.nNameOffsetY, 84);
  EXPECT_EQ(hik.nTimestampOffsetY, 78);
  MotionAlarmSettings motion;
  s.GetMotionAlarmSettings(0, &motion);
  EXPECT_EQ(motion.nSensitivity, 50);
  EXPECT_EQ(motion.nRemoteRetryPeriod, 60000);
  EXPECT_STREQ(motion.strMOMSubject, "Motion Alarmed");
  EXPECT_EQ(motion.mask.size(), size_t(CDvrConfig::c_nMotionBlocks));
  // rfind with position 0 only matches at the start, so this checks that the body begins with the
  // expected site and camera lines, the camera numbered from 1.
  EXPECT_EQ(std::string(motion.strMOMBody).rfind("Motion alarm was triggered on a camera.\r\n\r\nSite: ORVEX Server\r\n"
                                                 "Camera: 1 - Cam1\r\n",
                                                 0),
            0u)
      << motion.strMOMBody;
  AlarmAlertSettings clients;
  s.GetMotionAlarmClientSettings(0, &clients);
  EXPECT_EQ(clients.ipAddresses.GetSize(), 0);
}

// Channel keys count from 1, so Channel3 is index 2. Keys that are not stored, such as Live and
// COM1's baud rate, keep their defaults. Record speed with mode 1 reads the Motion value, 7.5.
TEST_F(CDvrSettingsTest, StoredValuesTakeThePlaceOfDefaults) {
  Store("Orvex DVR\\IPPorts\\", "HTTP", "dword:8080");
  Store("Orvex DVR\\IPPorts\\", "HTTPEnabled", "dword:0");
  Store("Orvex DVR\\", "SiteName", "string:Joe's Garage");
  Store("Orvex DVR\\Channel3\\", "CameraName", "string:Back door");
  Store("Orvex DVR\\Channel3\\", "IPCameraSubStream", "dword:1");
  Store("Orvex DVR\\Channel3\\", "RecordSpeedMotion", "string:7.5");
  Store("Orvex DVR\\Channel3\\", "RecordSpeed", "string:2");
  Store("Orvex DVR\\COMSettings\\", "COM2Baud", "dword:9600");
  // With a count of 2 and only IPAddress_1 stored, the list has two entries, the one at index 0
  // empty, so addresses are indexed from 0.
  Store("Orvex DVR\\MotionAlarmClients\\", "Count", "dword:2");
  Store("Orvex DVR\\MotionAlarmClients\\", "IPAddress_1", "string:10.0.0.2");
  // Each 1 in the stored mask sets a block, any other character clears it, and the blocks past the
  // text stay 0.
  Store("Orvex DVR\\Channel1\\", "MotionAlarmMask", "string:1101");
  CDvrSettings s;
  EXPECT_EQ(s.GetIPPortHTTP(), 8080u);
  EXPECT_FALSE(s.IsIPPortHTTPEnabled());
  EXPECT_EQ(s.GetIPPortLive(), 22802u);
  EXPECT_STREQ(s.GetSiteName(), "Joe's Garage");
  EXPECT_STREQ(s.GetCameraName(2), "Back door");
  EXPECT_TRUE(s.IsSubStreamEnabled(2));
  EXPECT_FALSE(s.IsSubStreamEnabled(1));
  EXPECT_FLOAT_EQ(s.GetRecordSpeed(2, 1), 7.5f);
  EXPECT_TRUE(s.IsChannelEnabled(2));
  EXPECT_EQ(s.GetCOMBaudRate(2), 9600u);
  EXPECT_EQ(s.GetCOMBaudRate(1), 2400u);
  AlarmAlertSettings clients;
  s.GetMotionAlarmClientSettings(0, &clients);
  ASSERT_EQ(clients.ipAddresses.GetSize(), 2);
  EXPECT_STREQ(clients.ipAddresses[0], "");
  EXPECT_STREQ(clients.ipAddresses[1], "10.0.0.2");
  MotionAlarmSettings motion;
  s.GetMotionAlarmSettings(0, &motion);
  EXPECT_EQ(std::vector<unsigned char>(motion.mask.begin(), motion.mask.begin() + 5),
            (std::vector<unsigned char>{1, 1, 0, 1, 0}));
}

// A stored count of -1 is capped at MAX_ALARM_CLIENTS.
TEST_F(CDvrSettingsTest, AHugeClientCountIsBounded) {
  Store("Orvex DVR\\MotionAlarmClients\\", "Count", "dword:-1");
  CDvrSettings s;
  AlarmAlertSettings clients;
  s.GetMotionAlarmClientSettings(0, &clients);
  EXPECT_EQ(clients.ipAddresses.GetSize(), int(CDvrSettings::MAX_ALARM_CLIENTS));
}

// Destinations are grouped by Type, 0 for data, 1 for audio and 2 for backup, sorted by path, and
// each path gets a trailing slash. GetRootPaths also fills the default path for D5, which has
// none.
TEST_F(CDvrSettingsTest, DestinationsAreListedByTypeAndSorted) {
  Destination("D1", 0, "/b");
  Destination("D2", 0, "/a");
  Destination("D3", 1, "/audio1");
  Destination("D4", 2, "/backup1/");
  Destination("D5", 0, "");  // no path: the default only when defaults are asked for
  CDvrSettings s;
  CStringList roots;
  s.GetRootPaths(roots);
  EXPECT_EQ(Items(roots), (std::vector<std::string>{"/a/", "/b/", "F:\\Data\\/"}));
  // The default path read for D5 is now cached as if stored; once flushed, D5 has none.
  CDvrRegistry(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE).DeleteKey("Orvex DVR\\Unrelated\\");
  roots.RemoveAll();
  s.LoadDataPaths(roots, 0, 0);
  // After the flush, loading without defaults lists only the two data destinations that have their
  // own path.
  EXPECT_EQ(Items(roots), (std::vector<std::string>{"/a/", "/b/"}));
  CStringList audio, backup;
  s.GetAudioPaths(audio);
  s.GetBackupPaths(backup);
  EXPECT_EQ(Items(audio), (std::vector<std::string>{"/audio1/"}));
  EXPECT_EQ(Items(backup), (std::vector<std::string>{"/backup1/"}));
  // Path counts follow the same types, and an unknown type counts 0.
  EXPECT_EQ(s.GetCurrentPathCount(0), 2);
  EXPECT_EQ(s.GetCurrentPathCount(2), 1);
  EXPECT_EQ(s.GetCurrentPathCount(7), 0);
}

// Data indexes count from 1 in sorted order, so 1 is /a and 2 is /b. Alarm and POS indexes pick
// their own destination independently, and 0 gives the data path without a suffix. -1 selects the
// backup destination. An index with no destination falls back to a default root, which for POS is
// a different one.
TEST_F(CDvrSettingsTest, CurrentPathsFollowTheirIndexes) {
  Destination("D1", 0, "/b");
  Destination("D2", 0, "/a");
  Destination("D3", 2, "/backup");
  Destination("D4", 1, "/audio");
  struct Case {
    int data, alarm, pos;
    const char* dataPath;
    const char* alarmPath;
    const char* posPath;
  };
  const Case cases[] = {
      {1, 1, 1, "/a/", "/a/ALARM\\", "/a/POS\\"},
      {2, 0, 0, "/b/", "/b/", "/b/"},  // no destination of its own: the data path, no suffix
      {2, 2, 1, "/b/", "/b/ALARM\\", "/a/POS\\"},
      {-1, -1, 0, "/backup/", "/backup/ALARM\\", "/backup/"},
      {3, 9, -2, "F:\\Data\\/", "F:\\Data\\/ALARM\\", "C:\\Data\\/POS\\"},  // no such destination: fallback
      {0, 0, 0, "F:\\Data\\/", "F:\\Data\\/", "F:\\Data\\/"},
  };
  for (const Case& c : cases) {
    // All three indexes are rewritten, the cache flushed, and a new instance built, so no case
    // sees the previous case's values.
    Root("CurrentRootDataPath", c.data);
    Root("CurrentRootAlarmPath", c.alarm);
    Root("CurrentRootPosPath", c.pos);
    CDvrRegistry(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE).DeleteKey("Orvex DVR\\Unrelated\\");  // flush
    CDvrSettings s;
    EXPECT_STREQ(s.GetCurrentRootDataPath(ePartitionData), c.dataPath) << c.data;
    EXPECT_STREQ(s.GetCurrentRootDataPath(ePartitionAlarm), c.alarmPath) << c.data << "," << c.alarm;
    EXPECT_STREQ(s.GetCurrentRootDataPath(ePartitionPOS), c.posPath) << c.data << "," << c.pos;
  }
  // The audio path comes from the only audio destination.
  EXPECT_STREQ(CDvrSettings().GetCurrentRootAudioPath(), "/audio/");
  testkit::JournalCapture journal;
  // Partition type 7 is invalid: it returns index 0 and logs an assert without stopping.
  EXPECT_EQ(CDvrSettings().GetCurrentRootDataPathIndex(tagPartitionType(7)), 0);
  EXPECT_EQ(journal.Matching("ORVEX Ignored Assert").size(), 1u);
}

// The 5000-character name is skipped without ending the enumeration, so Z9 after it is still
// listed.
TEST_F(CDvrSettingsTest, EnumerationSkipsNamesTooLongForItsBuffer) {
  Destination("D1", 0, "/a");
  Destination(std::string(5000, 'N'), 0, "/toolong");
  Destination("Z9", 0, "/z");
  CDvrSettings s;
  CStringList roots;
  s.LoadDataPaths(roots, 0, 0);
  EXPECT_EQ(Items(roots), (std::vector<std::string>{"/a/", "/z/"}));
}

// With the store unreachable, every getter returns its default, and no destination is counted.
TEST_F(CDvrSettingsTest, AnUnreachableStoreGivesEveryDefault) {
  BreakSettingsLogin();
  CDvrSettings s;
  EXPECT_EQ(s.GetIPPortLive(), 22802u);
  EXPECT_TRUE(s.IsIPPortHTTPEnabled());
  EXPECT_STREQ(s.GetCameraName(4), "Cam5");
  EXPECT_STREQ(s.GetCurrentRootDataPath(ePartitionAlarm), "F:\\Data\\/ALARM\\");
  EXPECT_EQ(s.GetCurrentPathCount(0), 0);
}

// These values hold until LoadConfig runs in this process; the fixture test below changes them.
TEST(CDvrConfig, StartValues) {
  EXPECT_EQ(CDvrConfig::c_nMaxChannels, 32);
  EXPECT_EQ(CDvrConfig::c_nMotionBlocks, 330);
  EXPECT_EQ(CDvrConfig::c_nMPEGQuadImageSize, 84480);
  EXPECT_EQ(CDvrConfig::c_eBoardType, 5);
  EXPECT_EQ(CDvrConfig::GetRegisteredCameras(), 32);
  EXPECT_EQ(CDvrConfig::GetHWCameras(), 0);
}

class CDvrConfigTest : public SettingsTest {};

// Sixteen channels, NTSCCameras 0 and board type 20 give the derived values. The 396 motion blocks
// are 18 × 22. Bank FPS is 25 × 16 = 400, halved to 200 for high resolution.
TEST_F(CDvrConfigTest, LoadConfigDerivesTheFormatValues) {
  Store("Orvex DVR\\", "MaxCameraChannels", "dword:16");
  Store("Orvex DVR\\", "NTSCCameras", "dword:0");
  Store("Orvex DVR\\", "BoardType", "dword:20");
  CDvrConfig::LoadConfig();
  EXPECT_EQ(CDvrConfig::c_nMaxChannels, 16);
  EXPECT_EQ(CDvrConfig::c_nMotionBlockHeight, 18);
  EXPECT_EQ(CDvrConfig::c_nMotionBlocks, 396);
  EXPECT_EQ(CDvrConfig::c_nMPEGQuadImageSize, 288 * 352);
  EXPECT_EQ(CDvrConfig::c_nBanks, 0);
  EXPECT_EQ(CDvrConfig::c_nCameras, 16);
  EXPECT_EQ(CDvrConfig::c_nDefaultMaxFPSPerBank, 25 * 16);
  EXPECT_EQ(CDvrConfig::c_nDefaultMaxFPSHiResPerBank, 25 * 16 / 2);
}

}  // namespace
}  // namespace settingstest
